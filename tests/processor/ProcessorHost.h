#pragma once

// Drives a TavroLuneProcessor the way a VST3 host does: made, prepared, released and destroyed on
// the message thread, blocks processed on the calling test thread, which plays the audio thread.

#include "MessageThread.h"
#include "TavroLuneProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tvr::test
{

// A play head whose transport the test starts and stops, or which gives no position at all.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition.load())
            return {};

        PositionInfo info;
        info.setIsPlaying (playing.load());
        return info;
    }

    std::atomic<bool> playing { false };
    std::atomic<bool> hasPosition { true };
};

// Restores the process-wide enable flag however a test ends.
struct GlobalBypassGuard
{
    ~GlobalBypassGuard() { TavroLuneProcessor::globalBypass = false; }
};

class ProcessorHost
{
public:
    using Role = InstrumentRack::PluginRole;

    ProcessorHost() : processor (messageThread().call ([] { return std::make_unique<TavroLuneProcessor>(); })) {}

    ~ProcessorHost()
    {
        messageThread().call ([this] { processor.reset(); });
    }

    TavroLuneProcessor& operator*() const { return *processor; }
    TavroLuneProcessor* operator->() const { return processor.get(); }

    // As the VST3 wrapper does: the processor's own rate and block size first, then prepareToPlay.
    void prepare (double rate, int blockSize)
    {
        messageThread().call ([&]
        {
            processor->setRateAndBufferSizeDetails (rate, blockSize);
            processor->prepareToPlay (rate, blockSize);
        });
    }

    void release()
    {
        messageThread().call ([&] { processor->releaseResources(); });
    }

    // A parameter set the way a host automates it, in its plain units.
    void set (const juce::String& identifier, float plain)
    {
        auto* parameter = processor->parameters.getParameter (identifier);
        ASSERT_NE (parameter, nullptr) << identifier;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    // The live value the audio thread reads, written directly (fractions the ranges would snap).
    void setRaw (const juce::String& identifier, float value)
    {
        processor->parameters.getRawParameterValue (identifier)->store (value);
    }

    // Loads a plug-in into a place through the rack and waits for it to be installed.
    juce::AudioPluginInstance* load (int slot, Role role, const juce::PluginDescription& description)
    {
        std::atomic<bool> done { false };
        juce::String outcome;

        messageThread().call ([&]
        {
            processor->rack.loadPluginAttempt (slot, role, description, [&] (const juce::String& text)
            {
                outcome = text;
                done = true;
            }, 1);
        });

        EXPECT_TRUE (messageThread().waitUntil ([&] { return done.load(); }));
        EXPECT_EQ (outcome, "");
        return place (slot, role);
    }

    juce::AudioPluginInstance* place (int slot, Role role) const
    {
        return messageThread().call ([&]
        {
            auto& s = processor->rack.slots[(size_t) slot];
            return role == Role::instrument ? s.instrument.get() : s.insert.get();
        });
    }

    // One block of n samples with this MIDI; returns the stereo output.
    juce::AudioBuffer<float> process (int n, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, n);
        processor->processBlock (buffer, midi);
        EXPECT_TRUE (midi.isEmpty()) << "the plug-in sends no MIDI back";
        return buffer;
    }

    // Blocks of blockSize until total samples have passed; the left channel of all of them.
    std::vector<float> run (int total, int blockSize, juce::MidiBuffer firstBlockMidi = {})
    {
        std::vector<float> left;
        for (int done = 0; done < total; done += blockSize)
        {
            const auto out = process (blockSize, done == 0 ? firstBlockMidi : juce::MidiBuffer {});
            left.insert (left.end(), out.getReadPointer (0), out.getReadPointer (0) + blockSize);
        }
        return left;
    }

private:
    std::unique_ptr<TavroLuneProcessor> processor;
};

// "position: hex bytes" per event, so mismatches read as MIDI.
inline std::vector<std::string> describe (const juce::MidiBuffer& buffer)
{
    std::vector<std::string> list;
    for (const auto event : buffer)
        list.push_back (std::to_string (event.samplePosition) + ": "
                        + juce::String::toHexString (event.data, event.numBytes).toStdString());
    return list;
}

inline std::string describe (int position, const juce::MidiMessage& message)
{
    return std::to_string (position) + ": "
           + juce::String::toHexString (message.getRawData(), message.getRawDataSize()).toStdString();
}

inline juce::MidiBuffer midiOf (std::initializer_list<std::pair<int, juce::MidiMessage>> events)
{
    juce::MidiBuffer buffer;
    for (const auto& [position, message] : events)
        buffer.addEvent (message, position);
    return buffer;
}

// The All Notes Off burst at position 0: controller 123, value 0, on channels 1 to 16.
inline std::vector<std::string> allNotesOffBurst()
{
    std::vector<std::string> list;
    for (int channel = 1; channel <= 16; ++channel)
        list.push_back ("0: " + juce::String::toHexString (0xB0 + channel - 1).toStdString() + " 7b 00");
    return list;
}

inline int firstNonZero (const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return (int) i;
    return -1;
}

} // namespace tvr::test
