#pragma once

#include "CurveLane.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tvr
{

// One rack slot's humaniser. Every event but system exclusive is held back by a look-ahead
// window, so that a note's length is known before it is played; notes get per-slot timing
// jitter, long notes get curve-lane controllers, and runs of notes get phrase dynamics.
//
// Used only by the audio thread while audio runs (prepareToPlay touches it from the message
// thread while audio is stopped). The settings are atomics written by the processor at the
// start of every block. Nothing allocates after construction.
class HumanizerEngine
{
public:
    struct Event
    {
        juce::MidiMessage message;
        int64_t dueTime = 0;
        uint32_t noteId = 0;  // note-on: its id; note-off: the id of the note-on it ends
        int64_t length = -1;  // note-on: its played length once its note-off was seen
    };

    struct ActiveNote
    {
        uint32_t noteId = 0;  // 0 = no note held
        int64_t sourceTime = 0;
        int32_t queueIndex = -1;
        int64_t dueTime = 0;
    };

    static constexpr int numLanes = 8;
    static constexpr int stepInterval = 256;
    static constexpr int maxInsertSwaps = 128;
    static constexpr int nextNoteSearchLimit = 256;
    static constexpr int phraseEndSearchLimit = 1024;
    static constexpr int maxNoteCurvePoints = CurveLane::maxNoteCurvePoints;
    static constexpr int64_t farPast = -(int64_t (1) << 61);

    HumanizerEngine();
    ~HumanizerEngine() = default;

    // Empties the queue and every note, curve, glide and phrase state; settings, engineIndex,
    // sampleRate, windowSamples, thresholdSamples and the lanes' settings and curves stay.
    void reset() noexcept;

    // Milliseconds to samples at the engine's rate: llround (ms * 0.001 * sampleRate).
    int64_t msToSamples (int ms) const noexcept;

    //==============================================================================
    // Per block, on the audio thread, the processor writes the settings, calls reset() when its
    // active state changed, then scheduleIncoming, then emitDue, then advances sampleCounter by
    // the block length. Everything below runs inside those two calls.

    // Queues every event of the host block one window later (note identifiers, keyswitches,
    // ensemble jitter, note lengths); system exclusive goes straight to `output` at its own
    // position. Real-time: no allocation except a copy of a message longer than 8 bytes.
    void scheduleIncoming (const juce::MidiBuffer& input, juce::MidiBuffer& output);

    // Writes everything due before sampleCounter + numSamples into `output`: queued events and
    // the curve and phrase clocks' steps. Real-time: no allocation beyond the buffer's growth.
    void emitDue (juce::MidiBuffer& output, int numSamples);

    //==============================================================================
    // Scheduling helpers (HumanizerEngineScheduling.cpp). Real-time.

    // Stores an event into the ring, dropping the oldest when full, and sorts it back into
    // due-time order with at most maxInsertSwaps swaps.
    void insertIntoQueue (const juce::MidiMessage& message, int64_t dueTime, uint32_t noteId);

    // Carries a due time raised by the insertion into the note tables that hold it.
    void raiseNoteTables (const Event& raised) noexcept;

    // Points a queued note-on's table entry at the ring slot it now occupies.
    void updateQueueIndex (int32_t slot) noexcept;

    //==============================================================================
    // Emission helpers (HumanizerEngineEmission.cpp). Real-time.

    // One step of the curve clock at engine time tc: a curve step while a curve note sounds,
    // otherwise a glide step until glideEnd.
    void runCurveClock (juce::MidiBuffer& output, int64_t tc);

    // Due time of the next long ordinary note that a curve step at tc should glide toward,
    // looking at most one glide length ahead and at most nextNoteSearchLimit queued events; -1
    // when there is none.
    int64_t findNextNote (int64_t tc) const noexcept;

    // Plays one event taken out of the ring at `offset` within the block.
    void playEvent (juce::MidiBuffer& output, const Event& event, int offset);

    //==============================================================================
    // Curve lanes (HumanizerEngineLanes.cpp). Real-time; the only lock is a curve's spin lock,
    // held for the short copy or evaluation.

    // What every lane that is on sends at a curve step; at a note start it also takes the
    // lane's per-note curve copy and arms the glide into the note.
    void emitCurveStep (juce::MidiBuffer& output, int offset, float position, bool noteStart,
                        int64_t nextNoteDue);

    // A lane's value at `position` of the curve note and engine time t: the mapped curve,
    // scaled by the phrase level when it targets the phrase controller, blended in from the
    // previous value over the glide. May clear the lane's glideFrom.
    int32_t laneOutput (CurveLane& lane, float position, int64_t t);

    // Copies (and varies) lane k's curve for the curve note that starts now.
    void takeNoteCurve (CurveLane& lane, int laneIndex);

    // The lane's glide length in samples.
    int64_t glideSamples (const CurveLane& lane) const noexcept;

    // Starts or prolongs the engine's glide so that the lane glides from its last value.
    void startGlide (CurveLane& lane, int64_t t) noexcept;

    // The lane is being carried toward the player's value after a curve note.
    bool isGlidingTowardPlayer (const CurveLane& lane) const noexcept;

    // One glide step after a curve note, for every lane gliding toward its player value.
    void emitGlideStep (juce::MidiBuffer& output, int offset);

    // Sends a lane's value on its target: pitch bend or a controller.
    void sendLaneValue (juce::MidiBuffer& output, const CurveLane& lane, int channel, int value,
                        int offset);

    // A 14-bit pitch-wheel message on `channel` (1..16).
    static void sendPitchBend (juce::MidiBuffer& output, int channel, int value, int offset);

    //==============================================================================
    // Phrase controller and player controllers (HumanizerEngineControllers.cpp). Real-time.

    // Every controller the engine sends goes through here; a phrase controller also drives the
    // depth and rate followers.
    void sendController (juce::MidiBuffer& output, int channel, int controller, int value, int offset);

    // `value` as it leaves on `controller` at engine time t: while phrase shaping is on, the
    // phrase controller is scaled by the phrase level and clamped to 0..127; others pass as they are.
    int phraseShaped (int controller, int value, int64_t t) const noexcept;

    // Re-sends the player's phrase controller scaled by the phrase level.
    void emitPhraseStep (juce::MidiBuffer& output, int offset);

    // A player's controller (or a follower value) at its due time: lanes on it take it as the
    // player value and may absorb it; otherwise it passes, the phrase controller scaled.
    void emitPlayerController (juce::MidiBuffer& output, const juce::MidiMessage& message, int offset);

    // A player's pitch bend at its due time: absorbed by pitch-bend lanes like a controller.
    void emitPlayerPitchBend (juce::MidiBuffer& output, const juce::MidiMessage& message, int offset);

    //==============================================================================
    // Phrase tracking (HumanizerEnginePhrase.cpp). Real-time.

    // Updates the phrase state for an ordinary note-on played at dueTime; runs whether or not
    // phrase shaping is on, so that switching it on mid-performance finds a sound state.
    void phraseUpdate (int note, uint32_t noteId, int64_t dueTime, int64_t length) noexcept;

    // Whether the queue shows no next ordinary note starting by dueTime + length + gap.
    bool phraseEndsWith (int64_t dueTime, int64_t length, int64_t gap) const noexcept;

    // The phrase level L(t): the factor applied to the phrase controller at engine time t.
    float phraseLevel (int64_t t) const noexcept;

    std::array<CurveLane, numLanes> lanes;

    std::atomic<bool> phraseOn { false };
    std::atomic<int> phraseCc { 1 };
    std::atomic<int> gapMs { 100 };
    std::atomic<int> silenceMs { 1000 };
    std::atomic<int> octavePct { 25 };
    std::atomic<int> keyswitchThreshold { 12 };
    std::atomic<int> phraseVariationPct { 0 };
    std::atomic<int> depthCc { -1 };
    std::atomic<int> depthScale { 100 };
    std::atomic<int> depthOffset { 0 };
    std::atomic<int> rateCc { -1 };
    std::atomic<int> rateScale { 100 };
    std::atomic<int> rateOffset { 0 };

    int32_t engineIndex = 0;

    int32_t heldNotes = 0;
    int64_t lastNoteOffTime = farPast;
    bool inPhrase = false;
    int32_t phraseStartNote = 60;
    float levelFrom = 1.0f;
    float levelTo = 1.0f;
    int64_t rampStart = 0, rampEnd = 0;
    int64_t fadeStart = 0, fadeEnd = 0;
    int32_t playerPhraseValue = -1;
    int32_t playerPhraseChannel = 1;
    int32_t lastPhraseOut = -1;
    int32_t lastDepthOut = -1;
    int32_t lastRateOut = -1;

    std::atomic<int> timingVarMs { 0 };

    const int64_t queueCapacity = 16384;
    const int64_t queueMask = 16383;
    std::vector<Event> queue;
    int32_t queueRead = 0, queueWrite = 0, queueCount = 0;

    std::array<std::array<ActiveNote, 128>, 16> activeNotes {};
    std::array<std::array<int64_t, 128>, 16> lastNoteOffDue {};
    // Per channel and note: the latest due time of a note-on; a note-off that finds no held note
    // (the note was struck again before it was let go) is never due before it.
    std::array<std::array<int64_t, 128>, 16> lastNoteOnDue {};
    std::array<int64_t, 16> channelBarrier {};

    bool curveActive = false;
    uint32_t curveNoteId = 0;
    int32_t curveChannel = 1;
    int64_t curveNoteStart = 0;
    int64_t curveNoteLength = 1;
    bool gliding = false;
    int64_t glideEnd = 0;
    int64_t nextCurveStep = 0;
    int64_t nextPhraseStep = 0;
    uint32_t nextNoteId = 1;
    int64_t sampleCounter = 0;
    int64_t windowSamples = 1;
    int64_t thresholdSamples = 1;
    double sampleRate = 44100.0;

private:
    JUCE_DECLARE_NON_COPYABLE (HumanizerEngine)
};

} // namespace tvr
