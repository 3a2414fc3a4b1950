#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tvr::test
{

// What happened to fake instances, in order, from whatever thread.
class CallLog
{
public:
    void add (const std::string& entry)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        entries.push_back (entry);
    }

    std::vector<std::string> take()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return std::exchange (entries, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> entries;
};

// An in-process plug-in instance whose buses, output and calls a test controls. Instruments write
// `level` on every output channel (channel c gets level * (c + 1)); inserts run `effect` on the
// buffer. It accepts only the bus layout it was made with, like a plug-in with fixed buses.
class FakeInstance : public juce::AudioPluginInstance
{
public:
    FakeInstance (std::string instanceName, int inputs, int outputs, CallLog* callLog = nullptr)
        : juce::AudioPluginInstance (busesFor (inputs, outputs)), name (std::move (instanceName)), log (callLog)
    {
        midiPositions.reserve (4096); // recording must not allocate while rendering
        midiEvents.reserve (4096);
    }

    ~FakeInstance() override { note ("delete"); }

    float level = 1.0f;
    std::function<void (juce::AudioBuffer<float>&)> effect;
    std::vector<int> midiPositions; // sample positions of the MIDI seen by the last block
    std::vector<std::array<int, 4>> midiEvents; // the same events: position, then up to 3 bytes (-1 none)
    int blocks = 0;

    const juce::String getName() const override { return name; }
    void prepareToPlay (double rate, int block) override
    {
        note ("prepare " + std::to_string ((int) rate) + " " + std::to_string (block) + (isNonRealtime() ? " offline" : ""));
    }
    void releaseResources() override { note ("release"); }
    void setNonRealtime (bool offline) noexcept override
    {
        juce::AudioPluginInstance::setNonRealtime (offline);
        note (offline ? "offline" : "realtime");
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++blocks;
        midiPositions.clear();
        midiEvents.clear();
        for (const auto event : midi)
        {
            midiPositions.push_back (event.samplePosition);
            midiEvents.push_back ({ event.samplePosition, event.data[0], event.numBytes > 1 ? event.data[1] : -1,
                                    event.numBytes > 2 ? event.data[2] : -1 });
        }

        if (effect)
        {
            effect (buffer);
            return;
        }

        for (int ch = 0; ch < getTotalNumOutputChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level * (float) (ch + 1), buffer.getNumSamples());
    }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override { return layout == getBusesLayout(); }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = name;
        d.pluginFormatName = "Fake";
        d.fileOrIdentifier = name;
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    static BusesProperties busesFor (int inputs, int outputs)
    {
        BusesProperties buses;
        if (inputs > 0)
            buses = buses.withInput ("In", juce::AudioChannelSet::canonicalChannelSet (inputs), true);
        if (outputs > 0)
            buses = buses.withOutput ("Out", juce::AudioChannelSet::canonicalChannelSet (outputs), true);
        return buses;
    }

    void note (const std::string& what)
    {
        if (log != nullptr)
            log->add (name + " " + what);
    }

    std::string name;
    CallLog* log;
};

} // namespace tvr::test
