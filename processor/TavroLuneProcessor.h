#pragma once

#include "BreakpointCurve.h"
#include "HumanizerEngine.h"
#include "InstrumentRack.h"
#include "MonitorEvent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The plug-in's audio processor: 16 humanising engines, one per rack slot, feeding the rack of
// hosted instruments. Lifecycle and state calls come on the message thread, processBlock on the
// host's audio thread.
class TavroLuneProcessor : public juce::AudioProcessor
{
public:
    // Switches humanising off in every instance of the process at once; never saved.
    static inline std::atomic<bool> globalBypass { false };

    struct LaneParams
    {
        std::atomic<float>* on = nullptr;
        std::atomic<float>* cc = nullptr;
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* min = nullptr;
        std::atomic<float>* max = nullptr;
        std::atomic<float>* glide = nullptr;
        std::atomic<float>* variation = nullptr;
    };

    static constexpr int numSlots = InstrumentRack::numSlots;
    static constexpr int monitorCapacity = 16384;

    TavroLuneProcessor();
    ~TavroLuneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Audio thread, real-time safe.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Message thread: tells the host that the project state changed outside the parameters (a
    // slot's plug-in, a lane curve, an edit inside a hosted plug-in), so that it marks the project
    // modified. Not for a restore: the host already holds the state it hands over.
    void markStateChanged();

    // The 91 host-automatable parameters, in the order the host lists them.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // "lane" + lane + "_" + suffix, e.g. lane2_glide.
    static juce::String laneParamID (int lane, const char* suffix);

    // "slot" + slot + "_vol", e.g. slot3_vol.
    static juce::String slotVolParamID (int slot);

    // Value texts of the parameters that show one; pure, callable on any thread.
    static juce::String followerCcText (int value, int maximumLength);
    static juce::String laneTargetText (int value, int maximumLength);
    static juce::String keyswitchNoteText (int value, int maximumLength);
    static int keyswitchNoteFromText (const juce::String& text);

    juce::AudioProcessorValueTreeState parameters;
    std::vector<std::unique_ptr<tvr::HumanizerEngine>> engines;
    std::array<tvr::BreakpointCurve, tvr::HumanizerEngine::numLanes> laneCurves;
    InstrumentRack rack;
    std::atomic<juce::int64> sampleClock { 0 };
    std::atomic<double> monitorSampleRate { 44100.0 };
    std::atomic<bool> monitorActive { false };
    std::atomic<int> monitoredSlot { 0 };
    juce::AbstractFifo monitorFifo { monitorCapacity };
    std::array<MonitorEvent, monitorCapacity> monitorEvents {};

    std::atomic<float>* windowParam = nullptr;
    std::atomic<float>* thresholdParam = nullptr;
    std::atomic<float>* playbackOnlyParam = nullptr;
    std::atomic<float>* timingVarParam = nullptr;
    std::atomic<float>* phraseOnParam = nullptr;
    std::atomic<float>* phraseCcParam = nullptr;
    std::atomic<float>* phraseGapParam = nullptr;
    std::atomic<float>* phraseSilenceParam = nullptr;
    std::atomic<float>* phraseOctaveParam = nullptr;
    std::atomic<float>* phraseLowParam = nullptr;
    std::atomic<float>* phraseVariationParam = nullptr;
    std::atomic<float>* phraseDepthCcParam = nullptr;
    std::atomic<float>* phraseDepthScaleParam = nullptr;
    std::atomic<float>* phraseDepthOffsetParam = nullptr;
    std::atomic<float>* phraseRateCcParam = nullptr;
    std::atomic<float>* phraseRateScaleParam = nullptr;
    std::atomic<float>* phraseRateOffsetParam = nullptr;

    bool lastActive = true;

    std::atomic<float>* masterVolParam = nullptr;
    std::atomic<float>* multicoreParam = nullptr;
    std::array<std::atomic<float>*, numSlots> slotVolParams {};
    std::array<LaneParams, tvr::HumanizerEngine::numLanes> laneParams {};
    std::array<juce::MidiBuffer, numSlots> slotMidi;
    bool lastNonRealtime = false;

    // Sends a change message, delivered on the message thread, after each state the host
    // restores, so that an open editor shows the restored curves.
    juce::ChangeBroadcaster stateRestored;

private:
    // The window and the long-note threshold in samples at a rate; never below 1. Real-time safe.
    int64_t windowInSamples (double sampleRate) const noexcept;
    int64_t thresholdInSamples (double sampleRate) const noexcept;

    // Audio thread: records the owned controllers and the monitored slot's notes for the monitor
    // page. Real-time safe; a full ring drops records.
    void feedMonitor (juce::int64 blockStart, bool active, const juce::MidiBuffer& incoming,
                      const juce::MidiBuffer& slotOutput);
    void pushMonitorEvent (const MonitorEvent& event) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavroLuneProcessor)
};
