#include "EngineHarness.h"
#include "UnitHash.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tvr::test;
using Event = tvr::HumanizerEngine::Event;

namespace
{

constexpr int64_t window = 24000; // 0.5 s at 48 kHz

// The shift the ensemble jitter gives note `id` in engine `index` with `range` samples.
int64_t jitterOf (uint32_t id, int index, int64_t range)
{
    return std::llround ((double) tvr::hash::signedUnit (tvr::hash::timingSeed (id, (uint32_t) index)) * (double) range);
}

bool isOn (const juce::MidiMessage& m) { return m.isNoteOn(); }
bool isOff (const juce::MidiMessage& m) { return m.isNoteOff (true); }

} // namespace

TEST (Scheduling, EveryEventIsDueOneWindowLaterWithoutJitter)
{
    struct Case
    {
        int engineIndex, timingVarMs;
    };

    for (const auto c : { Case { 0, 50 }, Case { 7, 0 } })
    {
        EngineHarness h;
        h.engine.engineIndex = c.engineIndex;
        h.engine.timingVarMs = c.timingVarMs;
        h.engine.sampleCounter = 1000;

        const std::vector<Timed> input {
            { 1003, on (1, 60) },
            { 1005, cc (1, 11, 64) },
            { 1007, bend (1, 9000) },
            { 1020, off (1, 60) },
            { 1021, juce::MidiMessage::programChange (1, 5) },
            { 1022, juce::MidiMessage::channelPressureChange (1, 40) },
            { 1030, on (2, 64) },
            { 1031, off (2, 65) }, // no note held: delayed, no id
        };
        h.schedule (input);

        const auto q = h.queued();
        ASSERT_EQ (q.size(), input.size());
        for (size_t i = 0; i < q.size(); ++i)
        {
            EXPECT_EQ (q[i].dueTime, input[i].time + window) << "engine " << c.engineIndex << " event " << i;
            EXPECT_TRUE (sameBytes (q[i].message, input[i].message));
        }

        const uint32_t ids[] = { 1, 0, 0, 1, 0, 0, 2, 0 };
        for (size_t i = 0; i < q.size(); ++i)
            EXPECT_EQ (q[i].noteId, ids[i]) << i;

        EXPECT_EQ (q[0].length, 17);  // its note-off came in
        EXPECT_EQ (q[6].length, -1);  // still held
        EXPECT_EQ (h.engine.nextNoteId, 3u);
        EXPECT_EQ (h.engine.lastNoteOffDue[0][60], 1020 + window);
    }
}

TEST (Scheduling, JitterShiftsNoteOnAndNoteOffAlike)
{
    EngineHarness h;
    h.engine.engineIndex = 3;
    h.engine.timingVarMs = 20;
    const int64_t range = 960;

    std::vector<Timed> input;
    for (int i = 0; i < 8; ++i)
    {
        const int64_t start = 100 + 1000 * i;
        input.push_back ({ start, on (1, 60 + i) });
        input.push_back ({ start + 300 + 50 * i, off (1, 60 + i) });
    }

    const auto out = h.run (input, 40000);
    const auto ons = select (out, isOn);
    const auto offs = select (out, isOff);
    ASSERT_EQ (ons.size(), 8u);
    ASSERT_EQ (offs.size(), 8u);

    int shifted = 0;
    for (int i = 0; i < 8; ++i)
    {
        const int64_t shift = jitterOf ((uint32_t) i + 1, 3, range);
        EXPECT_LE (std::abs (shift), range);
        shifted += shift != 0;

        const auto& noteOn = *std::find_if (ons.begin(), ons.end(), [i] (const Timed& e) { return e.message.getNoteNumber() == 60 + i; });
        const auto& noteOff = *std::find_if (offs.begin(), offs.end(), [i] (const Timed& e) { return e.message.getNoteNumber() == 60 + i; });
        EXPECT_EQ (noteOn.time, 100 + 1000 * i + window + shift) << i;
        EXPECT_EQ (noteOff.time - noteOn.time, 300 + 50 * i) << "the output note keeps its played length";
    }
    EXPECT_GE (shifted, 6);
}

TEST (Scheduling, ReStrikeIsNeverDueBeforeItsOwnNoteOff)
{
    const int64_t range = 960; // 20 ms
    int clamped = 0;

    for (int index = 1; index < 16; ++index)
    {
        EngineHarness h;
        h.engine.engineIndex = index;
        h.engine.timingVarMs = 20;
        h.schedule ({ { 0, on (1, 60) }, { 1000, off (1, 60) }, { 1000, on (1, 60) } });

        const int64_t offDue = window + jitterOf (1, index, range) + 1000;
        const int64_t natural = 1000 + window + jitterOf (2, index, range);
        const int64_t expected = std::max (natural, offDue + 1);
        clamped += expected != natural;

        const auto q = h.queued();
        const auto restrike = std::find_if (q.begin(), q.end(), [] (const Event& e) { return e.noteId == 2; });
        ASSERT_NE (restrike, q.end());
        EXPECT_EQ (restrike->dueTime, expected) << "engine " << index;
    }

    EXPECT_GT (clamped, 0) << "some engine must jitter the re-strike before the note-off";
}

// A note struck again before it is let go, then let go twice: the first note-off takes the later
// strike, the second finds no held note and ends the earlier one, which the jitter may have shifted
// later than the window. In every slot, each note-on leaves before a note-off that ends it, so an
// instrument is never left holding a strike that came after its note-off.
TEST (Scheduling, ANoteStruckTwiceBeforeItsNoteOffsIsEndedAfterEachStrike)
{
    int earlierStrikeLast = 0;

    for (const int64_t gap : { 48, 240, 480 })
    {
        for (int index = 1; index < 16; ++index)
        {
            EngineHarness h;
            h.engine.engineIndex = index;
            h.engine.timingVarMs = 30;
            const auto out = h.run ({ { 0, on (1, 60) }, { gap, on (1, 60) }, { 2 * gap, off (1, 60) }, { 3 * gap, off (1, 60) } },
                                    window + 4000);

            int sounding = 0;
            for (const auto& e : out)
            {
                if (isOn (e.message))
                {
                    ++sounding;
                }
                else if (isOff (e.message))
                {
                    EXPECT_GT (sounding--, 0) << "a note-off before the strike it ends, gap " << gap << ", engine " << index;
                }
            }
            EXPECT_EQ (sounding, 0) << "gap " << gap << ", engine " << index;

            earlierStrikeLast += jitterOf (1, index, 1440) > gap + jitterOf (2, index, 1440);
        }
    }

    EXPECT_GT (earlierStrikeLast, 0) << "some engine must shift the earlier strike past the later one";
}

TEST (Scheduling, KeyswitchHoldsBackLaterNotesOfItsChannelOnly)
{
    const int64_t range = 960;
    int index = 1;
    while (! (jitterOf (2, index, range) < 0 && jitterOf (3, index, range) < 0))
        ++index;
    ASSERT_LT (index, 16);

    EngineHarness h;
    h.engine.engineIndex = index;
    h.engine.timingVarMs = 20;
    h.engine.sampleCounter = 128;
    h.schedule ({
        { 138, on (1, 5) },  // id 1, keyswitch
        { 138, on (1, 60) }, // id 2, same channel, negative jitter
        { 138, on (2, 62) }, // id 3, other channel, negative jitter
        { 138, on (1, 6) },  // id 4, a second keyswitch: not held by the first
        { 139, off (1, 5) },
        { 139, on (1, 5) },  // id 5, a keyswitch struck again: not held by its note-off
    });

    auto dueOf = [&] (uint32_t id)
    {
        for (const auto& e : h.queued())
            if (e.noteId == id && e.message.isNoteOn())
                return e.dueTime;
        return int64_t (-1);
    };

    const int64_t keyswitch = 138 + window;
    EXPECT_EQ (dueOf (1), keyswitch);
    EXPECT_EQ (dueOf (2), keyswitch + 1);
    EXPECT_EQ (dueOf (3), 138 + window + jitterOf (3, index, range));
    EXPECT_LT (dueOf (3), keyswitch);
    EXPECT_EQ (dueOf (4), keyswitch);
    EXPECT_EQ (dueOf (5), 139 + window);
    EXPECT_EQ (h.engine.lastNoteOffDue[0][5], 139 + window);
}

TEST (Scheduling, EqualDueTimesLeaveInArrivalOrder)
{
    EngineHarness h;
    std::vector<Timed> input;
    for (int i = 0; i < 6; ++i)
        input.push_back ({ 50, cc (1, 20 + i, i) });
    input.push_back ({ 50, on (1, 60) });
    input.push_back ({ 50, on (1, 64) });
    input.push_back ({ 50, cc (1, 30, 1) });

    const auto out = h.run (input, window + 256);
    ASSERT_EQ (out.size(), input.size());
    for (size_t i = 0; i < out.size(); ++i)
    {
        EXPECT_EQ (out[i].time, 50 + window);
        EXPECT_TRUE (sameBytes (out[i].message, input[i].message)) << i;
    }

    // The backward sort passes only events due strictly later.
    EngineHarness s;
    s.engine.windowSamples = 200;
    s.schedule ({ { 0, cc (1, 1, 1) } });   // due 200
    s.engine.windowSamples = 100;
    s.schedule ({ { 100, cc (1, 1, 2) } }); // due 200: after the first
    s.engine.windowSamples = 40;
    s.schedule ({ { 150, cc (1, 1, 3) } }); // due 190: before both
    const auto q = s.queued();
    ASSERT_EQ (q.size(), 3u);
    EXPECT_EQ (q[0].message.getControllerValue(), 3);
    EXPECT_EQ (q[1].message.getControllerValue(), 1);
    EXPECT_EQ (q[2].message.getControllerValue(), 2);
}

TEST (Scheduling, NoteOffAfterItsNoteOnWasPlayedKeepsTheShift)
{
    EngineHarness h;
    h.engine.engineIndex = 3;
    h.engine.timingVarMs = 20;
    const int64_t shift = jitterOf (1, 3, 960);
    const int64_t held = window + 5000; // longer than the window

    const auto out = h.run ({ { 0, on (1, 60) }, { held, off (1, 60) } }, 2 * window + 8000);
    const auto ons = select (out, isOn);
    const auto offs = select (out, isOff);
    ASSERT_EQ (ons.size(), 1u);
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (ons[0].time, window + shift);
    EXPECT_EQ (offs[0].time, window + shift + held);
    // Played with its length unknown: a curve note one window long.
    EXPECT_EQ (h.engine.curveNoteLength, window);
}

TEST (Scheduling, SystemExclusiveGoesStraightToTheOutput)
{
    EngineHarness h;
    const juce::uint8 sysexBytes[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7 };
    const auto sysex = juce::MidiMessage (sysexBytes, (int) sizeof (sysexBytes));
    const int64_t block = window / 128 * 128; // the block that holds the delayed controller
    const int pos = (int) (window - block) + 10;

    const auto out = h.run ({ { 10, cc (1, 7, 99) }, { block + pos, sysex }, { block + 3, sysex } }, block + 128);

    ASSERT_EQ (out.size(), 3u);
    EXPECT_EQ (out[0].time, block + 3);
    EXPECT_TRUE (out[0].message.isSysEx());
    EXPECT_EQ (out[1].time, block + pos); // ahead of the delayed event at the same position
    EXPECT_TRUE (sameBytes (out[1].message, sysex));
    EXPECT_EQ (out[2].time, 10 + window);
    EXPECT_TRUE (out[2].message.isController());
    EXPECT_EQ (h.engine.queueCount, 0);
}

TEST (Scheduling, FullRingDropsTheOldestEvent)
{
    EngineHarness h;
    const int total = 16384 + 3;
    juce::MidiBuffer in, out;
    for (int i = 0; i < total; ++i)
        in.addEvent (i >= total - 4 ? on (1 + i % 16, 60) : cc (1, 1, i % 128), i);
    h.engine.scheduleIncoming (in, out);

    EXPECT_EQ (h.engine.queueCount, 16384);
    const auto q = h.queued();
    EXPECT_EQ (q.front().dueTime, 3 + window);
    EXPECT_EQ (q.back().dueTime, total - 1 + window);
    for (size_t i = 1; i < q.size(); ++i)
        ASSERT_EQ (q[i].dueTime, q[i - 1].dueTime + 1);

    // The note-ons written across the wrap still point at their slots.
    for (int i = total - 4; i < total; ++i)
    {
        const auto& entry = h.engine.activeNotes[(size_t) (i % 16)][60];
        ASSERT_GE (entry.queueIndex, 0);
        EXPECT_EQ (h.engine.queue[(size_t) entry.queueIndex].noteId, entry.noteId);
        EXPECT_EQ (h.engine.queue[(size_t) entry.queueIndex].dueTime, i + window);
    }
}

TEST (Scheduling, InsertionSortGivesUpAfter128SwapsAndRaisesTheEvent)
{
    struct Case
    {
        int later;        // queued events due later than the new one
        bool raised;
    };

    for (const auto c : { Case { 127, false }, Case { 128, false }, Case { 129, true } })
    {
        EngineHarness h;
        h.engine.windowSamples = 5;
        h.schedule ({ { 0, cc (1, 1, 0) } }); // due 5, stays in front
        h.engine.windowSamples = 100000;
        std::vector<Timed> later;
        for (int i = 0; i < c.later; ++i)
            later.push_back ({ 1 + i, cc (1, 2, i % 128) }); // due 100001 upward
        h.schedule (later);

        h.engine.windowSamples = 10;
        h.engine.sampleCounter = 300;
        h.schedule ({ { 300, on (1, 60) } }); // due 310

        const auto q = h.queued();
        for (size_t i = 1; i < q.size(); ++i)
            ASSERT_LE (q[i - 1].dueTime, q[i].dueTime) << "the ring stays ordered";

        const auto it = std::find_if (q.begin(), q.end(), [] (const Event& e) { return e.noteId == 1; });
        const auto index = (int) (it - q.begin());
        const auto& entry = h.engine.activeNotes[0][60];
        EXPECT_EQ (entry.queueIndex, (h.engine.queueRead + index) & h.engine.queueMask);

        if (c.raised)
        {
            EXPECT_EQ (index, 2);
            EXPECT_EQ (it->dueTime, 100001); // right after the event it could not pass
        }
        else
        {
            EXPECT_EQ (index, 1);
            EXPECT_EQ (it->dueTime, 310);
        }
        EXPECT_EQ (entry.dueTime, it->dueTime);
    }
}

TEST (Scheduling, RaisedNoteOnKeepsItsPlayedLength)
{
    EngineHarness h;
    h.engine.windowSamples = 100000;
    std::vector<Timed> crowd;
    for (int i = 0; i < 200; ++i)
        crowd.push_back ({ 1 + i, cc (1, 2, i % 128) }); // due 100001 .. 100200
    h.schedule (crowd);

    h.engine.windowSamples = 10;
    h.engine.sampleCounter = 300;
    h.schedule ({ { 300, on (1, 60) } });  // due 310, raised past 128 events to 100072
    h.engine.sampleCounter = 350;
    h.schedule ({ { 350, off (1, 60) } }); // released 50 samples later

    const auto q = h.queued();
    const auto noteOn = std::find_if (q.begin(), q.end(), [] (const Event& e) { return e.message.isNoteOn(); });
    const auto noteOff = std::find_if (q.begin(), q.end(), [] (const Event& e) { return e.message.isNoteOff(); });
    ASSERT_NE (noteOn, q.end());
    ASSERT_NE (noteOff, q.end());
    EXPECT_EQ (noteOn->dueTime, 100072);
    EXPECT_EQ (noteOff->dueTime, 100072 + 50);
    EXPECT_LT (noteOn - q.begin(), noteOff - q.begin());
    EXPECT_EQ (noteOn->length, 50);

    // A note-off raised the same way holds a re-strike strictly behind it.
    EngineHarness r;
    r.engine.windowSamples = 10;
    r.schedule ({ { 0, on (1, 60) } }); // due 10
    r.engine.windowSamples = 100000;
    r.schedule (crowd);
    r.engine.windowSamples = 10;
    r.engine.sampleCounter = 300;
    r.schedule ({ { 300, off (1, 60) } }); // due 310, raised to the event it could not pass
    const int64_t raisedOff = r.engine.lastNoteOffDue[0][60];
    EXPECT_GT (raisedOff, 100000);
    r.schedule ({ { 300, on (1, 60) } });
    EXPECT_EQ (r.engine.activeNotes[0][60].dueTime, raisedOff + 1);
}
