// The monitor feed as the monitor page reads it: which controllers and notes are recorded, with
// which stamps, and how the ring behaves when it is full.

#include "ProcessorHost.h"

#include <gtest/gtest.h>

#include <set>

using tvr::test::midiOf;
using tvr::test::ProcessorHost;
using tvr::test::TestPlayHead;
using Strings = std::vector<std::string>;

namespace
{

// Gives one string per record, such as "in 1 5 ch1 @0": kind, controller or note number, value or
// velocity, channel, and the time in samples on the processor's clock.
std::string describe (const MonitorEvent& e)
{
    // Indexed by the record's kind, so the order has to follow the values in MonitorEvent.
    static const char* const kinds[] = { "in", "out", "on", "off" };
    return std::string (kinds[e.kind]) + " " + std::to_string (e.number) + " " + std::to_string (e.value) + " ch"
           + std::to_string (e.channel) + " @" + std::to_string (e.time);
}

// Takes up to max waiting records the way the page does: two runs, then the new read index.
Strings take (TavroLuneProcessor& p, int max = TavroLuneProcessor::monitorCapacity)
{
    Strings records;
    // The read index moves when scope is destroyed, after the records have been copied into
    // strings. Freeing the places earlier would let the processor write over records not yet read.
    const auto scope = p.monitorFifo.read (juce::jmin (max, p.monitorFifo.getNumReady()));
    scope.forEach ([&] (int index) { records.push_back (describe (p.monitorEvents[(size_t) index])); });
    return records;
}

// Not active: "playback_only" is on by default and the transport stands still.
struct StoppedHost
{
    StoppedHost()
    {
        host->setPlayHead (&playHead);
        host.prepare (48000.0, 512);
        // Without this the processor records nothing, though its clock still runs.
        host->monitorActive = true;
    }

    TestPlayHead playHead; // outlives the processor that points at it
    ProcessorHost host;
};

} // namespace

TEST (MonitorRing, AFullRingDropsUntilTheReaderTakesOne)
{
    StoppedHost stopped;
    auto& host = stopped.host;

    // Each owned controller is recorded twice: coming in, and passed through to the slot. One on
    // every sample of 16 blocks, but the last.
    for (int block = 0; block < 16; ++block)
    {
        juce::MidiBuffer many;
        // 15 blocks of 512 and one of 511 make 8191 controllers and so 16382 records, one fewer
        // than the ring can hold.
        for (int i = 0; i < (block < 15 ? 512 : 511); ++i)
            many.addEvent (juce::MidiMessage::controllerEvent (1, 1, 5), i);
        host.process (512, many);
    }
    ASSERT_EQ (host->monitorFifo.getNumReady(), 16382);

    // The clock stands at 16 * 512 = 8192, so offset 3 is stamped 8195. The incoming record takes
    // the last place; its outgoing copy is dropped and does not replace an older record.
    host.process (16, midiOf ({ { 3, juce::MidiMessage::controllerEvent (1, 1, 9) } }));
    EXPECT_EQ (host->monitorFifo.getNumReady(), 16383);
    EXPECT_EQ (host->monitorFifo.getFreeSpace(), 0);

    EXPECT_EQ (take (*host, 1), Strings { "in 1 5 ch1 @0" });
    // One place is free, and again only the incoming record gets in. The previous block was 16
    // samples long, so this one starts at 8208.
    host.process (16, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, 1, 11) } }));
    EXPECT_EQ (host->monitorFifo.getNumReady(), 16383);

    const auto rest = take (*host);
    ASSERT_EQ (rest.size(), 16383u);
    // The record taken above shifts the others down by one, so index 16380 is the last of the
    // first 16382. Its stamp is 15 * 512 + 510 = 8190.
    EXPECT_EQ (rest[16380], "out 1 5 ch1 @8190");
    EXPECT_EQ (rest[16381], "in 1 9 ch1 @8195");  // its outgoing copy found the ring full
    EXPECT_EQ (rest[16382], "in 1 11 ch1 @8208"); // written into the place the reader freed
}

TEST (MonitorRing, RecordsTheInputThenTheSlotsNotesAndOwnedControllers)
{
    StoppedHost stopped;
    auto& host = stopped.host;
    host.process (100); // the clock stands at 100

    // In MIDI a note-on with velocity 0 means a note-off, and the ring records it as one, with
    // value 0.
    const juce::uint8 noteOnAtZeroVelocity[] = { 0x90, 62, 0 };
    // The block covers samples 100 to 163. Offsets -5 and 200 are stamped 95 and 300 on the way in
    // but have no outgoing record. Aftertouch, program change, channel pressure and CC 5, which
    // nothing owns, leave no record at all.
    host.process (64, midiOf ({ { -5, juce::MidiMessage::controllerEvent (3, 1, 20) },
                                { 5, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                { 6, juce::MidiMessage (noteOnAtZeroVelocity, 3) },
                                { 7, juce::MidiMessage::noteOff (2, 61, (juce::uint8) 40) },
                                { 8, juce::MidiMessage::aftertouchChange (1, 60, 33) },
                                { 9, juce::MidiMessage::programChange (1, 4) },
                                { 10, juce::MidiMessage::controllerEvent (1, 5, 70) },
                                { 11, juce::MidiMessage::channelPressureChange (1, 9) },
                                { 12, juce::MidiMessage::controllerEvent (16, 1, 127) },
                                { 200, juce::MidiMessage::controllerEvent (4, 1, 30) } }));

    // Input at its own position even outside the block; the slot holds only what lies inside.
    EXPECT_EQ (take (*host), (Strings { "in 1 20 ch3 @95", "in 1 127 ch16 @112", "in 1 30 ch4 @300",
                                        "on 60 100 ch1 @105", "off 62 0 ch1 @106", "off 61 40 ch2 @107",
                                        "out 1 127 ch16 @112" }));

    host->monitorActive = false;
    host.process (64, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, 1, 1) } }));
    EXPECT_EQ (host->monitorFifo.getNumReady(), 0);
    // The clock also advances while monitoring is off: 100 + 64 + 64.
    EXPECT_EQ (host->sampleClock.load(), 228);
}

TEST (MonitorRing, IncomingStampsLieOneWindowLaterOnlyWhileActive)
{
    for (const bool active : { true, false })
    {
        TestPlayHead playHead;
        ProcessorHost host;
        // With playback_only at its default, the transport decides whether the processor is
        // active.
        playHead.playing = active;
        host->setPlayHead (&playHead);
        host.prepare (48000.0, 1024);
        host->monitorActive = true;

        host.process (1000);
        host.process (64, midiOf ({ { 10, juce::MidiMessage::controllerEvent (1, 1, 50) } }));

        const auto records = take (*host);
        ASSERT_FALSE (records.empty());
        // The input is recorded first, so index 0 is the incoming controller. While active, its
        // stamp has the default window of 5 seconds added, 1000 + 240000 + 10 = 241010, which
        // lines it up with output that leaves one window later. Stopped, it is 1010.
        EXPECT_EQ (records[0], "in 1 50 ch1 @" + std::to_string (active ? 1000 + 5 * 48000 + 10 : 1000 + 10));
    }
}

TEST (MonitorRing, PitchBendIsRecordedByItsUpperSevenBits)
{
    StoppedHost stopped;
    auto& host = stopped.host;
    // 128 selects pitch bend, one past the last controller number. The lane gives up CC 1 for it,
    // so the CC 1 event below leaves no record.
    host.set ("lane0_cc", 128.0f);

    // The 14-bit value loses its lower seven bits: 8192 / 128 gives 64, and 16383 gives 127.
    host.process (64, midiOf ({ { 1, juce::MidiMessage::pitchWheel (2, 8192) },
                                { 2, juce::MidiMessage::pitchWheel (2, 16383) },
                                { 3, juce::MidiMessage::pitchWheel (2, 0) },
                                { 4, juce::MidiMessage::controllerEvent (2, 1, 9) } }));
    EXPECT_EQ (take (*host), (Strings { "in 128 64 ch2 @1", "in 128 127 ch2 @2", "in 128 0 ch2 @3",
                                        "out 128 64 ch2 @1", "out 128 127 ch2 @2", "out 128 0 ch2 @3" }));
}

TEST (MonitorRing, LanesThatAreOnAndPhraseShapingOwnTheirControllers)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        std::set<int> owned;
    };
    // The settings are changes to the defaults. In the last case CC 1 is owned through phrase
    // shaping alone, which shows that phrase_cc starts at 1.
    const Case cases[] = {
        { "defaults: lane 1 on CC 1", {}, { 1 } },
        { "every lane off", { { "lane0_on", 0.0f } }, {} },
        { "two lanes, one on pitch bend", { { "lane3_on", 1.0f }, { "lane3_cc", 128.0f } }, { 1, 128 } },
        { "lane off with a target", { { "lane5_cc", 64.0f } }, { 1 } },
        { "followers without phrase shaping",
          { { "phrase_cc", 11.0f }, { "phrase_depth_cc", 20.0f }, { "phrase_rate_cc", 21.0f } }, { 1 } },
        { "phrase shaping, followers off", { { "phrase_on", 1.0f }, { "phrase_cc", 11.0f } }, { 1, 11 } },
        { "phrase shaping with both followers",
          { { "phrase_on", 1.0f }, { "phrase_cc", 11.0f }, { "phrase_depth_cc", 20.0f }, { "phrase_rate_cc", 127.0f } },
          { 1, 11, 20, 127 } },
        { "phrase shaping without a lane", { { "lane0_on", 0.0f }, { "phrase_on", 1.0f } }, { 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StoppedHost stopped;
        auto& host = stopped.host;
        for (const auto& [identifier, value] : c.settings)
            host.set (identifier, value);

        juce::MidiBuffer everything;
        for (int cc = 0; cc < 128; ++cc)
            everything.addEvent (juce::MidiMessage::controllerEvent (1, cc, 1), cc);
        everything.addEvent (juce::MidiMessage::pitchWheel (1, 100), 128);
        host.process (256, everything);

        std::set<int> in, out;
        // Reads the array from index 0 without moving the read index. This works only because the
        // ring is new and has not wrapped.
        for (auto i = 0; i < host->monitorFifo.getNumReady(); ++i)
        {
            // The input holds no notes, so a record that is not incoming is an outgoing
            // controller.
            const auto& e = host->monitorEvents[(size_t) i];
            (e.kind == MonitorEvent::controllerIn ? in : out).insert (e.number);
        }
        EXPECT_EQ (in, c.owned);
        EXPECT_EQ (out, c.owned);
    }

    // Out-of-range values are clamped before they pick a controller.
    StoppedHost stopped;
    auto& host = stopped.host;
    // 300 becomes 128, the pitch bend, and the -4 below becomes CC 0.
    host.setRaw ("lane0_cc", 300.0f);
    host.setRaw ("phrase_on", 1.0f);
    host.setRaw ("phrase_cc", -4.0f);
    host.process (16, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, 0, 1) }, { 1, juce::MidiMessage::pitchWheel (1, 0) } }));
    EXPECT_EQ (take (*host), (Strings { "in 0 1 ch1 @0", "in 128 0 ch1 @1", "out 0 1 ch1 @0", "out 128 0 ch1 @1" }));
}

TEST (MonitorRing, TheAllNotesOffBurstShowsOnlyWhenALaneOwnsItsController)
{
    for (const bool owned : { false, true })
    {
        StoppedHost stopped;
        auto& host = stopped.host;
        if (owned)
        {
            host.set ("lane2_on", 1.0f);
            host.set ("lane2_cc", 123.0f);
        }

        host.process (16); // the first block, not active: a change of state

        Strings expected;
        // The processor sends CC 123 on the 16 channels by itself. Nothing came in, so only
        // outgoing records are expected, and without an owning lane none.
        if (owned)
            for (int channel = 1; channel <= 16; ++channel)
                expected.push_back ("out 123 0 ch" + std::to_string (channel) + " @0");
        EXPECT_EQ (take (*host), expected);
    }
}

TEST (MonitorRing, RecordsTheMonitoredSlotClampedToTheRack)
{
    // Ensemble timing moves every slot but the first, so the note-on's stamp tells the slots apart.
    auto noteOnStamp = [] (int monitored)
    {
        ProcessorHost host;
        host.prepare (48000.0, 512);
        // Half a second at 48 kHz delays the output by 24000 samples. Turning playback_only off
        // makes the processor active without a running transport.
        host.set ("window", 0.5f);
        host.set ("playback_only", 0.0f);
        host.set ("timing_var", 100.0f);
        host->monitoredSlot = monitored;
        host->monitorActive = true;

        // The run goes 6000 samples past the window, which leaves room for a slot's timing shift.
        host.run (24000 + 6000, 512, midiOf ({ { 10, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                              { 100, juce::MidiMessage::noteOff (1, 60) } }));
        // The feed can hold other kinds of record too, so the first one that begins with "on " is
        // picked.
        for (const auto& record : take (*host))
            if (record.rfind ("on ", 0) == 0)
                return record;
        return std::string ("none");
    };

    const auto first = noteOnStamp (0);
    const auto last = noteOnStamp (15);
    // The first slot is not shifted: offset 10 plus the window of 24000.
    EXPECT_EQ (first, "on 60 100 ch1 @24010");
    EXPECT_NE (last, first);
    // 20 is clamped to slot 15 and -3 to slot 0. Every call builds a new host, so equal stamps
    // also need a timing shift that repeats from a fresh start.
    EXPECT_EQ (noteOnStamp (20), last);
    EXPECT_EQ (noteOnStamp (-3), first);
}
