// The built TavroLune.vst3 in a small host of its own that plays a looped pattern and stops,
// locates while playing and loops as a DAW does, resolving the notes it holds each time with
// note-offs. The rack holds the recording synths, with and without a MIDI mapping, in slots that
// play with and without ensemble timing, serially and on the render pool. Every note a slot was
// sent is to be ended once, after it, by a note-off, with every event and parameter change in
// order and inside its block.

#include "BundleState.h"
#include "Recorder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <thread>
#include <vector>

using tvr::test::classIn;

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 1024;
constexpr juce::int64 loopLength = 96000; // the pattern, two seconds
constexpr int recorderSlots = 4;          // mapped, plain, mapped, plain

// The plug-in's own state with these parameter values and the recording synths in the first slots.
void setUp (juce::AudioPluginInstance& plugin, const std::map<juce::String, float>& values)
{
    const auto mapped = classIn (TVR_RECORDER_VST3, "Fixture Recording Mapped Synth").createXml()->toString();
    const auto plain = classIn (TVR_RECORDER_VST3, "Fixture Recording Synth").createXml()->toString();

    tvr::test::setOwnState (plugin, [&] (juce::XmlElement& state, juce::XmlElement& rack)
    {
        for (auto* param : state.getChildWithTagNameIterator ("PARAM"))
            if (const auto found = values.find (param->getStringAttribute ("id")); found != values.end())
                param->setAttribute ("value", found->second);

        for (int i = 0; i < recorderSlots; ++i)
        {
            auto* slot = rack.createNewChildElement ("SLOT");
            slot->setAttribute ("index", i);
            slot->createNewChildElement ("INSTRUMENT")->setAttribute ("description", i % 2 == 0 ? mapped : plain);
        }
    });
}

struct Note
{
    int channel;
    int pitch;
    juce::int64 start;
    juce::int64 length;
};

// A pattern with chords, notes on the first and on the last sample of a block, short and long
// notes, notes on a second channel and one that runs past the loop's end.
std::vector<Note> pattern()
{
    std::vector<Note> notes;
    const juce::int64 lengths[] = { 1500, 12000, 700, 30000, 5000, 20000 };
    for (int i = 0; i < 22; ++i)
    {
        const juce::int64 start = i * 4096 + (i % 3 == 0 ? 0 : i % 3 == 1 ? 1023 : 300);
        notes.push_back ({ 1 + (i % 4 == 3), 48 + (i * 5) % 24, start, lengths[i % 6] });
    }
    for (int pitch : { 60, 64, 67 })
        notes.push_back ({ 1, pitch, 40 * blockSize, 9000 });
    notes.push_back ({ 2, 72, loopLength - 3000, 12000 });
    return notes;
}

// The host's side: its transport, as its play head reports it, and the MIDI of its track. Notes
// it holds when it stops, locates or wraps around the loop are ended at that moment.
class Host : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (reportRolling);
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / rate);
        info.setBpm (120.0);
        info.setIsLooping (looping);
        info.setLoopPoints (LoopPoints { 0.0, 4.0 });
        return info;
    }

    // The MIDI of the block about to be processed; moves the transport past it.
    juce::MidiBuffer nextBlock()
    {
        juce::MidiBuffer midi;
        reportRolling = rolling && ! stoppedWhileLocating;
        stoppedWhileLocating = false;

        if (pendingResolve)
        {
            resolve (midi, 0);
            pendingResolve = false;
        }

        if (! rolling)
            return midi;

        int done = 0;
        while (done < blockSize)
        {
            const juce::int64 end = looping ? loopLength : std::numeric_limits<juce::int64>::max();
            const int length = (int) std::min ((juce::int64) (blockSize - done), end - position);
            play (midi, position, length, done);
            position += length;
            done += length;

            if (position == end)
            {
                resolve (midi, done);
                position = 0;
            }
        }
        return midi;
    }

    void start() { rolling = true; }
    void stop()
    {
        rolling = false;
        pendingResolve = true;
    }
    void locate (juce::int64 to)
    {
        position = to;
        pendingResolve = true;
    }
    // As some hosts do: the block of the locate reports the transport stopped, but already plays
    // from the new position.
    void locateReportingStopped (juce::int64 to)
    {
        locate (to);
        stoppedWhileLocating = true;
    }

    bool rolling = false;
    bool looping = false;
    juce::int64 position = 0;

private:
    // The pattern's events in [from, from + length) of the timeline, at offset + their distance.
    void play (juce::MidiBuffer& midi, juce::int64 from, int length, int offset)
    {
        const auto to = from + length;
        const auto inRange = [&] (juce::int64 t) { return t >= from && t < to; };

        // Offs before ons at one sample: a note struck again right after it ends.
        for (auto it = held.begin(); it != held.end();)
        {
            if (inRange (it->second))
            {
                midi.addEvent (juce::MidiMessage::noteOff (it->first.first, it->first.second), offset + (int) (it->second - from));
                it = held.erase (it);
            }
            else
                ++it;
        }

        for (const auto& note : notes)
        {
            if (! inRange (note.start))
                continue;

            const auto at = offset + (int) (note.start - from);
            const auto key = std::make_pair (note.channel, note.pitch);
            if (held.count (key) != 0)
                midi.addEvent (juce::MidiMessage::noteOff (note.channel, note.pitch), at);
            midi.addEvent (juce::MidiMessage::noteOn (note.channel, note.pitch, (juce::uint8) 100), at);
            held[key] = note.start + note.length;

            if (inRange (held[key]))
            {
                midi.addEvent (juce::MidiMessage::noteOff (note.channel, note.pitch), offset + (int) (held[key] - from));
                held.erase (key);
            }
        }
    }

    void resolve (juce::MidiBuffer& midi, int offset)
    {
        for (const auto& [key, end] : held)
            midi.addEvent (juce::MidiMessage::noteOff (key.first, key.second), offset);
        held.clear();
    }

    const std::vector<Note> notes = pattern();
    std::map<std::pair<int, int>, juce::int64> held; // (channel, pitch): its end on the timeline
    bool pendingResolve = false;
    bool stoppedWhileLocating = false;
    bool reportRolling = false;
};

struct Case
{
    const char* name;
    bool playbackOnly;
    bool multicore;
};

class BundleVoiceEnd : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P (BundleVoiceEnd, EveryNoteASlotWasSentEndsOnceInOrderThroughStopsLocatesAndLoops)
{
    const auto& c = GetParam();
    tvr::test::Recorder recorder;
    ASSERT_TRUE (recorder.isOpen());

    juce::String error;
    auto plugin = juce::VST3PluginFormat().createInstanceFromDescription (classIn (TVR_PLUGIN_BUNDLE), rate, blockSize, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->enableAllBuses();

    // A short window keeps the run short; lane 1's curves put controller 1 beside the notes.
    setUp (*plugin, { { "playback_only", c.playbackOnly ? 1.0f : 0.0f },
                      { "multicore", c.multicore ? 1.0f : 0.0f },
                      { "window", 0.5f },
                      { "threshold", 50.0f },
                      { "timing_var", 30.0f },
                      { "lane0_on", 1.0f } });

    Host host;
    plugin->setPlayHead (&host);
    plugin->setRateAndBufferSizeDetails (rate, blockSize);
    plugin->prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto processBlock = [&]
    {
        buffer.clear();
        auto midi = host.nextBlock();
        plugin->processBlock (buffer, midi);
    };

    // The rack loads its plug-ins on the plug-in's own message thread, some time after the state
    // was restored; each one renders a warm-up block as it is installed.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    auto allHere = [&]
    {
        const auto records = recorder.records();
        return records.size() == (size_t) recorderSlots
               && std::all_of (records.begin(), records.end(), [] (const auto& r) { return r.blocks > 0; });
    };
    while (! allHere() && std::chrono::steady_clock::now() < limit)
    {
        processBlock();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ASSERT_TRUE (allHere());
    for (int b = 0; b < 4; ++b)
        processBlock();
    recorder.clear();

    const auto run = [&] (double seconds)
    {
        for (int b = 0; b < (int) (seconds * rate / blockSize); ++b)
            processBlock();
    };

    // Every move comes while notes are held, by the host and in the engines' look-ahead.
    host.start();
    run (1.3);
    host.stop();
    run (1.0);
    host.start();
    run (0.5);

    // Home while playing, as a host that stops for one block to locate, as one that says it is
    // stopped while it locates, and as one that jumps.
    host.stop();
    host.locate (0);
    processBlock();
    host.start();
    run (1.2);
    host.locateReportingStopped (11 * 4096 + 300 - (blockSize - 1)); // a note on the block's last sample
    run (1.2);
    host.locate (loopLength / 4 + 77);
    run (1.0);

    host.looping = true;
    run (5.0);
    host.locate (loopLength - 5000);
    run (1.0);
    host.stop();
    run (1.0);
    host.start();
    run (1.7);
    host.looping = false;

    host.stop();
    run (1.5); // longer than the window: everything the engines held has come out

    const auto records = recorder.records();
    ASSERT_EQ (records.size(), (size_t) recorderSlots);
    for (size_t i = 0; i < records.size(); ++i)
    {
        const auto& r = records[i];
        SCOPED_TRACE ("recorder " + std::to_string (i) + (r.kind == 1 ? " (mapped)" : " (plain)"));
        std::string faults;
        for (int f = 0; f < std::min (r.faultCount, tvr::fixtures::RecorderRecord::maxFaults); ++f)
            faults += std::string ("\n  ") + r.faults[f];

        EXPECT_GT (r.noteOns, 50);
        EXPECT_EQ (r.sounding, 0) << "notes left sounding";
        EXPECT_EQ (r.noteOffs, r.noteOns);
        EXPECT_EQ (r.strayNoteOffs, 0) << faults;
        EXPECT_EQ (r.disorderedEvents, 0) << faults;
        EXPECT_EQ (r.eventsOutsideBlock, 0) << faults;
        EXPECT_EQ (r.disorderedPoints, 0) << faults;
        EXPECT_EQ (r.pointsOutsideBlock, 0) << faults;
        if (r.kind == 1)
        {
            EXPECT_GT (r.parameterPoints, 0) << "the lane's controller reaches the mapped synth";
        }
    }

    EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.0f) << "a voice still sounds";

    plugin->releaseResources();
    plugin.reset();
}

INSTANTIATE_TEST_SUITE_P (Transport, BundleVoiceEnd,
                          ::testing::Values (Case { "PlaybackOnlySerial", true, false },
                                             Case { "PlaybackOnlyMultiCore", true, true },
                                             Case { "AlwaysSerial", false, false },
                                             Case { "AlwaysMultiCore", false, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
