#pragma once

#include "CurveLane.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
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
    static constexpr int maxNoteCurvePoints = 64;
    static constexpr int64_t farPast = -(int64_t (1) << 61);

    HumanizerEngine();
    ~HumanizerEngine() = default;

    // Empties the queue and every note, curve, glide and phrase state; settings, engineIndex,
    // sampleRate, windowSamples, thresholdSamples and the lanes' settings and curves stay.
    void reset() noexcept;

    // Milliseconds to samples at the engine's rate: llround (ms * 0.001 * sampleRate).
    int64_t msToSamples (int ms) const noexcept;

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
