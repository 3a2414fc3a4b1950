#pragma once

// Drives one engine block by block exactly as the processor does (scheduleIncoming, emitDue,
// advance) over an input given in absolute sample times, and collects the output the same way.

#include "HumanizerEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tvr::test
{

struct Timed
{
    int64_t time = 0;
    juce::MidiMessage message;
};

inline juce::MidiMessage on (int channel, int note, int velocity = 100)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

inline juce::MidiMessage off (int channel, int note)
{
    return juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0);
}

inline juce::MidiMessage cc (int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent (channel, number, value);
}

inline juce::MidiMessage bend (int channel, int value)
{
    return juce::MidiMessage::pitchWheel (channel, value);
}

struct EngineHarness
{
    EngineHarness (double rate = 48000.0, int64_t window = 24000, int64_t threshold = 4800)
    {
        engine.sampleRate = rate;
        engine.reset();
        engine.windowSamples = window;
        engine.thresholdSamples = threshold;
        for (size_t k = 0; k < curves.size(); ++k)
            engine.lanes[k].sharedCurve = &curves[k];
    }

    // Runs whole blocks from the engine's current time until `until` (exclusive, rounded up to
    // a block), feeding the input events that fall in each block. Returns what came out.
    std::vector<Timed> run (const std::vector<Timed>& input, int64_t until)
    {
        std::vector<Timed> out;
        juce::MidiBuffer in, slot;

        while (engine.sampleCounter < until)
        {
            const int64_t start = engine.sampleCounter;
            in.clear();
            slot.clear();

            for (const auto& e : input)
                if (e.time >= start && e.time < start + blockSize)
                    in.addEvent (e.message, (int) (e.time - start));

            engine.scheduleIncoming (in, slot);
            engine.emitDue (slot, blockSize);

            for (const auto meta : slot)
            {
                positionsOutsideBlock += meta.samplePosition < 0 || meta.samplePosition >= blockSize;
                out.push_back ({ start + meta.samplePosition, meta.getMessage() });
            }

            engine.sampleCounter += blockSize;
        }

        return out;
    }

    // Schedules one block only, without emitting.
    void schedule (const std::vector<Timed>& input)
    {
        juce::MidiBuffer in, slot;
        for (const auto& e : input)
            in.addEvent (e.message, (int) (e.time - engine.sampleCounter));
        engine.scheduleIncoming (in, slot);
    }

    // The queue in ring order.
    std::vector<HumanizerEngine::Event> queued() const
    {
        std::vector<HumanizerEngine::Event> list;
        for (int i = 0; i < engine.queueCount; ++i)
            list.push_back (engine.queue[(size_t) ((engine.queueRead + i) & engine.queueMask)]);
        return list;
    }

    std::array<BreakpointCurve, 8> curves;
    HumanizerEngine engine;
    int blockSize = 128;
    int positionsOutsideBlock = 0; // output events placed outside their block: always a fault
};

inline bool sameBytes (const juce::MidiMessage& a, const juce::MidiMessage& b)
{
    return a.getRawDataSize() == b.getRawDataSize()
           && std::equal (a.getRawData(), a.getRawData() + a.getRawDataSize(), b.getRawData());
}

// Every output event that satisfies `pred`.
template <typename Pred>
std::vector<Timed> select (const std::vector<Timed>& events, Pred pred)
{
    std::vector<Timed> picked;
    std::copy_if (events.begin(), events.end(), std::back_inserter (picked),
                  [&] (const Timed& e) { return pred (e.message); });
    return picked;
}

} // namespace tvr::test
