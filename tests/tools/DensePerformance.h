#pragma once

// A dense, endless and deterministic performance for load and allocation measurements: about
// 40 notes a second over two channels (every fourth one long, the rest short), a keyswitch
// every four seconds, the phrase controller, expression, a vibrato controller and pitch bend.
// The processor's engine settings that go with it are in `configureDense`.

#include "HumanizerEngine.h"
#include "UnitHash.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace tvr::test
{

class DensePerformance
{
public:
    static constexpr int64_t noteSpacing = 1200;    // 40 notes a second at 48 kHz
    static constexpr int64_t longest = 36000;
    static constexpr int64_t keyswitchSpacing = 192000;
    static constexpr int64_t period = 192000; // every pattern repeats after four seconds

    // Adds every event in [start, start + numSamples) to `buffer` at its offset.
    void fillBlock (int64_t start, int numSamples, juce::MidiBuffer& buffer) const
    {
        const int64_t end = start + numSamples;
        auto add = [&] (int64_t t, const juce::MidiMessage& m)
        {
            if (t >= start && t < end)
                buffer.addEvent (m, (int) (t - start));
        };

        for (int64_t k = std::max<int64_t> (0, (start - longest) / noteSpacing); k * noteSpacing < end; ++k)
        {
            const int64_t on = k * noteSpacing;
            const int channel = 1 + (int) (k % 2);
            const int note = noteOf (k);
            add (on, juce::MidiMessage::noteOn (channel, note, (juce::uint8) 90));
            add (on + lengthOf (k), juce::MidiMessage::noteOff (channel, note));
        }

        for (int64_t j = start / keyswitchSpacing; j * keyswitchSpacing < end; ++j)
        {
            const int64_t t = j * keyswitchSpacing + 600;
            const int note = 2 + (int) (j % 3);
            add (t, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));
            add (t + 100, juce::MidiMessage::noteOff (1, note));
        }

        periodic (start, end, 480, 0, [&] (int64_t t, int64_t i) { add (t, juce::MidiMessage::controllerEvent (1, 1, (int) (40 + i % 80))); });
        periodic (start, end, 960, 240, [&] (int64_t t, int64_t i) { add (t, juce::MidiMessage::controllerEvent (1, 11, (int) (127 - i % 60))); });
        periodic (start, end, 2400, 120, [&] (int64_t t, int64_t i) { add (t, juce::MidiMessage::controllerEvent (2, 2, (int) (i % 128))); });
        periodic (start, end, 600, 300, [&] (int64_t t, int64_t i) { add (t, juce::MidiMessage::pitchWheel (2, (int) (8192 + (i % 64) * 40 - 1280))); });
    }

    // All eight lanes on, phrase shaping with both followers, ensemble timing; window 5 s and
    // threshold 500 ms at 48 kHz.
    static void configureDense (HumanizerEngine& e)
    {
        const int targets[] = { 11, 2, 3, 4, 5, 74, 75, pitchBendTarget };
        for (size_t k = 0; k < 8; ++k)
        {
            auto& lane = e.lanes[k];
            lane.on = true;
            lane.cc = targets[k];
            lane.mode = k == 0 ? CurveLane::scale : CurveLane::replace;
            lane.glideMs = 30;
            lane.variationPct = 20;
        }
        e.windowSamples = 240000;
        e.thresholdSamples = 24000;
        e.timingVarMs = 20;
        e.phraseOn = true;
        e.phraseCc = 1;
        e.phraseVariationPct = 30;
        e.depthCc = 21;
        e.depthScale = 50;
        e.depthOffset = 10;
        e.rateCc = 76;
        e.rateScale = 80;
        e.rateOffset = 5;
    }

private:
    static constexpr int64_t notesPerPeriod = period / noteSpacing;

    static int noteOf (int64_t k) { return 48 + (int) (hash::lowbias32 ((uint32_t) (k % notesPerPeriod)) % 36); }

    static int64_t lengthOf (int64_t k)
    {
        const auto h = (int64_t) hash::lowbias32 ((uint32_t) (k % notesPerPeriod) + 0x1234567u);
        return k % 4 == 0 ? 12000 + h % (longest - 12000) : 300 + h % 2700;
    }

    template <typename Fn>
    static void periodic (int64_t start, int64_t end, int64_t spacing, int64_t phase, Fn fn)
    {
        for (int64_t i = std::max<int64_t> (0, (start - phase) / spacing); i * spacing + phase < end; ++i)
            if (i * spacing + phase >= start)
                fn (i * spacing + phase, i);
    }
};

} // namespace tvr::test
