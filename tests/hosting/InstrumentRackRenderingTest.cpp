#include "FakeInstance.h"
#include "InstrumentRack.h"
#include "MessageThread.h"
#include "PluginFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <thread>

using tvr::test::FakeInstance;
using tvr::test::messageThread;
using Role = InstrumentRack::PluginRole;

namespace
{

class RackRendering : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rack = messageThread().call ([] { return std::make_unique<InstrumentRack>(); });
        messageThread().call ([this] { rack->prepare (48000.0, blockSize, false); });
        out.setSize (2, blockSize);
    }

    void TearDown() override
    {
        messageThread().call ([this] { rack.reset(); });
    }

    FakeInstance& install (int slot, Role role, int inputs, int outputs)
    {
        auto instance = std::make_unique<FakeInstance> ("fake", inputs, outputs);
        auto& ref = *instance;
        messageThread().call ([&] { rack->setInstance (slot, role, std::move (instance)); });
        return ref;
    }

    // Loads a real VST3 plug-in into a place and waits for it.
    juce::AudioPluginInstance* load (int slot, Role role, const juce::PluginDescription& description)
    {
        std::atomic<bool> loaded { false };
        messageThread().call ([&]
        {
            rack->loadPluginAttempt (slot, role, description, [&] (const juce::String&) { loaded = true; }, 1);
        });
        EXPECT_TRUE (messageThread().waitUntil ([&] { return loaded.load(); }));
        auto& s = rack->slots[(size_t) slot];
        return role == Role::instrument ? s.instrument.get() : s.insert.get();
    }

    // One block as the processor gives it: output cleared first.
    void render (int numSamples)
    {
        out.setSize (2, numSamples, false, false, true);
        out.clear();
        rack->process (out, midi.data(), nullptr);
    }

    static constexpr int blockSize = 100;
    std::unique_ptr<InstrumentRack> rack;
    std::array<juce::MidiBuffer, 16> midi;
    juce::AudioBuffer<float> out;
};

} // namespace

TEST_F (RackRendering, NoOccupiedSlotLeavesTheOutputClearAndTakesTheGains)
{
    rack->slots[5].targetGain = 0.25f;
    rack->masterTargetGain = 0.5f;
    auto& insert = install (3, Role::insert, 2, 2); // an insert alone never runs
    const int blocksBefore = insert.blocks;

    render (blockSize);

    EXPECT_TRUE (out.hasBeenCleared());
    EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f);
    EXPECT_EQ (rack->slots[5].lastGain, 0.25f);
    EXPECT_EQ (rack->masterLastGain, 0.5f);
    EXPECT_EQ (insert.blocks, blocksBefore);
}

TEST_F (RackRendering, SlotGainRampsLinearlyAcrossTheBlock)
{
    install (0, Role::instrument, 0, 2).level = 1.0f; // channel 0 plays 1.0, channel 1 plays 2.0
    rack->slots[0].targetGain = 0.0f;

    render (blockSize);

    for (int i = 0; i < blockSize; ++i)
    {
        EXPECT_NEAR (out.getSample (0, i), 1.0f - (float) i / 100.0f, 1e-5f) << i;
        EXPECT_NEAR (out.getSample (1, i), 2.0f * (1.0f - (float) i / 100.0f), 1e-5f) << i;
    }

    render (blockSize);
    EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f); // the next block starts at the target
}

TEST_F (RackRendering, MasterRampsAfterTheMix)
{
    install (0, Role::instrument, 0, 2);
    rack->masterTargetGain = 0.0f;

    render (blockSize);
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 1.0f);
    EXPECT_NEAR (out.getSample (0, 50), 0.5f, 1e-5f);
    EXPECT_NEAR (out.getSample (1, 99), 2.0f * 0.01f, 1e-5f);
}

TEST_F (RackRendering, OneSlotRendersOnTheAudioThread)
{
    auto& instrument = install (7, Role::instrument, 0, 2);
    std::thread::id renderedOn;
    instrument.effect = [&] (juce::AudioBuffer<float>&) { renderedOn = std::this_thread::get_id(); };
    rack->parallelRendering = true;

    render (blockSize);
    EXPECT_EQ (renderedOn, std::this_thread::get_id());
}

TEST_F (RackRendering, InsertChannelRules)
{
    // Instrument channel 0 plays 1.0 and channel 1 plays 2.0.
    install (0, Role::instrument, 0, 2);
    auto& split = install (0, Role::insert, 1, 2); // refuses the stereo layout
    split.effect = [] (juce::AudioBuffer<float>& b)
    {
        b.copyFrom (1, 0, b, 0, 0, b.getNumSamples());
        b.applyGain (0, 0, b.getNumSamples(), 3.0f);
        b.applyGain (1, 0, b.getNumSamples(), 5.0f);
    };

    render (blockSize);
    EXPECT_EQ (out.getSample (0, 10), 3.0f); // both outputs replace the instrument's channels
    EXPECT_EQ (out.getSample (1, 10), 5.0f);

    auto& merge = install (0, Role::insert, 2, 1);
    merge.effect = [] (juce::AudioBuffer<float>& b)
    {
        b.addFrom (0, 0, b, 1, 0, b.getNumSamples(), 10.0f);
    };

    render (blockSize);
    EXPECT_EQ (out.getSample (0, 10), 21.0f); // 1 + 10 x 2
    EXPECT_EQ (out.getSample (1, 10), 2.0f);  // channel 1 stays the instrument's own
}

TEST_F (RackRendering, AnInsertThatDoesNotFitIsSkipped)
{
    install (0, Role::instrument, 0, 2);
    auto& noBus = install (0, Role::insert, 0, 0);

    rack->slotPeaks[0].peakInsertMs = -1.0f;
    render (blockSize);

    EXPECT_EQ (noBus.blocks, 0);
    EXPECT_EQ (out.getSample (0, 5), 1.0f); // mixed dry
    EXPECT_GE (rack->slotPeaks[0].peakInsertMs.load(), 0.0f); // the stage is still timed
}

TEST_F (RackRendering, OnlyEventsInsideTheBlockReachThePlugins)
{
    auto& instrument = install (2, Role::instrument, 0, 2);
    auto& insert = install (2, Role::insert, 2, 2);
    insert.effect = [] (juce::AudioBuffer<float>&) {};

    for (int position : { -1, 0, 50, blockSize - 1, blockSize })
        midi[2].addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), position);

    render (blockSize);
    EXPECT_EQ (instrument.midiPositions, (std::vector<int> { 0, 50, blockSize - 1 }));
    EXPECT_EQ (insert.midiPositions, (std::vector<int> { 0, 50, blockSize - 1 }));
}

TEST_F (RackRendering, ABusyLockGivesASilentBlockAndKeepsTheGains)
{
    install (0, Role::instrument, 0, 2);
    render (blockSize);
    rack->slots[0].targetGain = 0.0f;

    messageThread().call ([this] { rack->lock.enter(); });
    render (blockSize);
    messageThread().call ([this] { rack->lock.exit(); });

    EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f);
    EXPECT_EQ (rack->slots[0].lastGain, 1.0f);

    render (blockSize);
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 1.0f); // ramps from the gain reached before the busy block
    EXPECT_NEAR (out.getSample (0, 99), 0.01f, 1e-5f);
}

TEST_F (RackRendering, AnUnpreparedRackRendersNothing)
{
    install (0, Role::instrument, 0, 2);
    messageThread().call ([this] { rack->release(); });
    render (blockSize);
    EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f);
}

TEST_F (RackRendering, ABlockLongerThanPreparedIsRenderedInPieces)
{
    auto& instrument = install (0, Role::instrument, 0, 2);
    std::vector<int> seen;
    instrument.effect = [&] (juce::AudioBuffer<float>& b)
    {
        EXPECT_LE (b.getNumSamples(), blockSize);
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), 1.0f, b.getNumSamples());
    };
    midi[0].addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 240);
    const int blocksBefore = instrument.blocks;

    render (2 * blockSize + 50);

    EXPECT_EQ (instrument.blocks - blocksBefore, 3);
    EXPECT_EQ (instrument.midiPositions, std::vector<int> { 40 }); // the last piece starts at 200
    EXPECT_FALSE (out.hasBeenCleared());
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (1, i), 1.0f) << i;

    // Nothing mixed: the long block stays flagged clear, as a short one does.
    messageThread().call ([this] { rack->setInstance (0, Role::instrument, nullptr); });
    render (2 * blockSize + 50);
    EXPECT_TRUE (out.hasBeenCleared());
}

// A block size below 1 counts as unprepared: a longer block must not cut the audio thread's
// work into pieces of no samples for ever.
TEST_F (RackRendering, ABlockSizeBelowOneRendersNothing)
{
    install (0, Role::instrument, 0, 2);
    messageThread().call ([this] { rack->prepare (48000.0, 0, false); });

    auto rendered = std::async (std::launch::async, [this] { render (64); });
    if (rendered.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
    {
        std::cerr << "process does not return with a block size of 0\n";
        std::abort(); // the audio thread can never be joined
    }

    EXPECT_FALSE (rack->prepared);
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
}

// A mono instrument sounds on both sides, dry and through a stereo insert.
TEST_F (RackRendering, AMonoInstrumentSoundsOnBothSides)
{
    for (bool withInsert : { false, true })
    {
        SCOPED_TRACE (withInsert ? "with a stereo insert" : "dry");
        auto* mono = load (0, Role::instrument, tvr::test::fixture ("Fixture Mono Synth"));
        ASSERT_NE (mono, nullptr);
        ASSERT_EQ (mono->getTotalNumOutputChannels(), 1);
        if (withInsert)
        {
            ASSERT_NE (load (0, Role::insert, tvr::test::fixture ("Fixture Gain")), nullptr);
        }

        midi[0].clear();
        midi[0].addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
        render (blockSize);

        EXPECT_GT (out.getMagnitude (0, 0, blockSize), 0.1f);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (out.getSample (1, i), out.getSample (0, i)) << i;
    }

    // The fake instance's one channel plays 1.0; an insert that only doubles the right side.
    install (1, Role::instrument, 0, 1);
    install (1, Role::insert, 2, 2).effect = [] (juce::AudioBuffer<float>& b) { b.applyGain (1, 0, b.getNumSamples(), 2.0f); };
    messageThread().call ([this] { rack->setInstance (0, Role::instrument, nullptr); });
    midi[0].clear();
    render (blockSize);
    EXPECT_EQ (out.getSample (0, 10), 1.0f);
    EXPECT_EQ (out.getSample (1, 10), 2.0f);
}

// An effect with a side-chain input in the instrument place: its buffer holds every input.
TEST_F (RackRendering, AnEffectWithASideChainInTheInstrumentPlaceGetsAllItsInputs)
{
    auto* sideChain = load (0, Role::instrument, tvr::test::fixture ("Fixture Side Chain"));
    ASSERT_NE (sideChain, nullptr);
    ASSERT_EQ (sideChain->getTotalNumInputChannels(), 4);
    EXPECT_EQ (rack->slots[0].instBuffer.getNumChannels(), 4);

    for (int b = 0; b < 4; ++b)
    {
        render (blockSize);
        EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f); // its inputs are silent
    }
}

TEST_F (RackRendering, PeaksAreRaisedByRendering)
{
    // Each stage takes a moment that the tick counter can see.
    auto takeAMoment = [] (juce::AudioBuffer<float>&) { std::this_thread::sleep_for (std::chrono::microseconds (300)); };
    install (0, Role::instrument, 0, 2).effect = takeAMoment;
    install (0, Role::insert, 2, 2).effect = takeAMoment;
    render (blockSize);

    EXPECT_GT (rack->slotPeaks[0].peakInstrumentMs.exchange (0.0f), 0.0f);
    EXPECT_GT (rack->slotPeaks[0].peakInsertMs.exchange (0.0f), 0.0f);
    EXPECT_GT (rack->peakRackMs.exchange (0.0f), 0.0f);
    EXPECT_EQ (rack->slotPeaks[1].peakInstrumentMs.load(), 0.0f);
}

//==============================================================================
// Parallel and serial rendering of real plug-ins give the same samples.

TEST (RackParity, ParallelAndSerialRenderingAreBitIdentical)
{
    constexpr int block = 128;
    std::unique_ptr<InstrumentRack> racks[2];

    for (int r = 0; r < 2; ++r)
    {
        racks[r] = messageThread().call ([] { return std::make_unique<InstrumentRack>(); });
        racks[r]->parallelRendering = (r == 0);

        std::atomic<int> loaded { 0 };
        messageThread().call ([&]
        {
            racks[r]->prepare (48000.0, block, false);
            for (int slot = 0; slot < 16; ++slot)
                racks[r]->loadPluginAttempt (slot, Role::instrument, tvr::test::fixture (tvr::test::synthName),
                                             [&] (const juce::String&) { ++loaded; }, 1);
        });
        ASSERT_TRUE (messageThread().waitUntil ([&] { return loaded.load() == 16; }));
    }

    std::array<juce::MidiBuffer, 16> midi;
    juce::AudioBuffer<float> outs[2] { { 2, block }, { 2, block } };

    for (int b = 0; b < 200; ++b)
    {
        for (int slot = 0; slot < 16; ++slot)
        {
            midi[(size_t) slot].clear();
            if (b % 20 == slot % 20)
                midi[(size_t) slot].addEvent (juce::MidiMessage::noteOn (1, 40 + slot * 2, 0.8f), (slot * 7) % block);
            if (b % 20 == (slot + 9) % 20)
                midi[(size_t) slot].addEvent (juce::MidiMessage::noteOff (1, 40 + slot * 2), (slot * 5) % block);
        }

        for (int r = 0; r < 2; ++r)
        {
            outs[r].clear();
            racks[r]->process (outs[r], midi.data(), nullptr);
        }

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (outs[0].getReadPointer (ch), outs[1].getReadPointer (ch), sizeof (float) * block), 0)
                << "block " << b << " channel " << ch;
    }

    EXPECT_GT (outs[0].getMagnitude (0, block), 0.0f);

    for (auto& r : racks)
        messageThread().call ([&] { r.reset(); });
}

// JUCE 7.0.5's VST3 hosting turns controller, pitch-bend and channel-pressure messages for a
// plug-in that has no MIDI mapping into changes of its parameter 0: the All Notes Off that the
// processor sends when playback starts set the fixture synth's Level to 0 and silenced it. That
// holds for a plug-in that is its own edit controller and for one with a controller of its own.
TEST_F (RackRendering, ControlMessagesSkipAnUnmappedVst3InstrumentAndReachTheOthers)
{
    const std::pair<const char*, juce::PluginDescription> unmapped[] = {
        { "its own controller", tvr::test::fixture (tvr::test::synthName) },
        { "a separate controller", tvr::test::twoPartSynth() },
    };

    auto& other = install (1, Role::instrument, 0, 2);

    for (const auto& [shape, description] : unmapped)
    {
        SCOPED_TRACE (shape);
        auto* synth = load (0, Role::instrument, description);
        ASSERT_NE (synth, nullptr);
        EXPECT_FALSE (rack->slots[0].instrumentTakesControlMessages);

        auto* level = synth->getParameters()[0];
        const float levelBefore = level->getValue();

        for (int slot : { 0, 1 })
        {
            midi[(size_t) slot].clear();
            midi[(size_t) slot].addEvent (juce::MidiMessage::allNotesOff (1), 0);
            midi[(size_t) slot].addEvent (juce::MidiMessage::controllerEvent (1, 11, 20), 0);
            midi[(size_t) slot].addEvent (juce::MidiMessage::pitchWheel (1, 0), 0);
            midi[(size_t) slot].addEvent (juce::MidiMessage::channelPressureChange (1, 0), 0);
            midi[(size_t) slot].addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 10);
        }
        render (blockSize);
        // The three controllers and the note; all notes off only ends the note of the round before.
        const auto count = [&] (int status) { return std::count_if (other.midiEvents.begin(), other.midiEvents.end(),
                                                                     [&] (const auto& e) { return (e[1] & 0xF0) == status; }); };
        EXPECT_EQ (count (0xB0) + count (0xD0) + count (0xE0), 3);
        EXPECT_EQ (count (0x90), 1);

        midi[0].clear();
        midi[1].clear();
        render (blockSize);
        EXPECT_EQ (level->getValue(), levelBefore);

        // The synth's full-velocity sine at its Level, plus the other instrument's constant 1.0.
        EXPECT_NEAR (out.getMagnitude (0, 0, blockSize), levelBefore + 1.0f, 0.01f);
    }
}

// Such an instrument cannot be told "all notes off", so the rack ends its sounding notes itself:
// on every change of the active state the processor sends it to every slot, and without this a
// note cut off by the engines' reset would hang.
TEST_F (RackRendering, AllNotesOffEndsTheSoundingNotesOfAnUnmappedInstrument)
{
    for (const auto& description : { tvr::test::fixture (tvr::test::synthName), tvr::test::twoPartSynth() })
    {
        SCOPED_TRACE (description.name);
        ASSERT_NE (load (0, Role::instrument, description), nullptr);
        ASSERT_FALSE (rack->slots[0].instrumentTakesControlMessages);

        // Renders the messages, then long enough for the synth's 10 ms release fade; returns the
        // level of the block after that.
        const auto levelAfter = [&] (std::initializer_list<juce::MidiMessage> messages)
        {
            midi[0].clear();
            for (const auto& message : messages)
                midi[0].addEvent (message, 0);
            for (int rendered = 0; rendered < 1200; rendered += blockSize)
            {
                render (blockSize);
                midi[0].clear();
            }
            render (blockSize);
            return out.getMagnitude (0, 0, blockSize);
        };

        const float twoNotes = levelAfter ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127),
                                             juce::MidiMessage::noteOn (2, 64, (juce::uint8) 127) });
        const float oneNote = levelAfter ({ juce::MidiMessage::allNotesOff (1) });
        EXPECT_GT (oneNote, 0.0f);
        EXPECT_LT (oneNote, twoNotes);
        EXPECT_EQ (levelAfter ({ juce::MidiMessage::allSoundOff (2) }), 0.0f);
    }
}

// Every note-on an instrument gets is ended once by a note-off: "all notes off" and "all sound off"
// become note-offs for the notes it sounds on that channel, also for an instrument that takes
// controllers (JUCE's VST3 hosting would hand it the controller only as a parameter change at the
// block's start, and not at all when the plug-in does not map it), and a note-off for a note that
// is not sounding does not reach it.
TEST_F (RackRendering, EveryNoteOnIsEndedOnceAndAllNotesOffEndsTheSoundingNotesOfEveryInstrument)
{
    auto& instrument = install (0, Role::instrument, 0, 2);
    ASSERT_TRUE (rack->slots[0].instrumentTakesControlMessages);

    using juce::MidiMessage;
    const auto text = [] (int position, std::initializer_list<int> bytes)
    {
        std::string s = std::to_string (position) + ":";
        for (int b : bytes)
            s += " " + juce::String::toHexString (b).paddedLeft ('0', 2).toStdString();
        return s;
    };

    struct Block
    {
        std::vector<std::pair<int, MidiMessage>> in;
        std::vector<std::string> expected;
    };
    const Block blocks[] = {
        { { { 5, MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, { 6, MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
            { 7, MidiMessage::noteOn (1, 64, (juce::uint8) 80) }, { 8, MidiMessage::noteOn (2, 67, (juce::uint8) 70) } },
          { text (5, { 0x90, 60, 100 }), text (6, { 0x90, 60, 90 }), text (7, { 0x90, 64, 80 }), text (8, { 0x91, 67, 70 }) } },
        { { { 3, MidiMessage::noteOff (1, 64) }, { 4, MidiMessage::noteOff (1, 64) } },
          { text (3, { 0x80, 64, 0 }) } },
        { { { 10, MidiMessage::allNotesOff (1) }, { 10, MidiMessage::controllerEvent (1, 11, 20) } },
          { text (10, { 0x80, 60, 0 }), text (10, { 0x80, 60, 0 }), text (10, { 0xB0, 11, 20 }) } },
        { { { 0, MidiMessage::noteOff (1, 60) }, { 20, MidiMessage::allSoundOff (2) } },
          { text (20, { 0x81, 67, 0 }) } },
        { { { 0, MidiMessage::allNotesOff (1) }, { 1, MidiMessage::noteOn (1, 60, 0.0f) } }, {} },
    };

    for (size_t b = 0; b < std::size (blocks); ++b)
    {
        SCOPED_TRACE ("block " + std::to_string (b));
        midi[0].clear();
        for (const auto& [position, message] : blocks[b].in)
            midi[0].addEvent (message, position);
        render (blockSize);

        std::vector<std::string> seen;
        for (const auto& e : instrument.midiEvents)
        {
            std::initializer_list<int> three { e[1], e[2], e[3] };
            seen.push_back (text (e[0], three));
        }
        EXPECT_EQ (seen, blocks[b].expected);
    }
}

// A plug-in with a MIDI mapping gets its controllers, as the parameters it maps them to.
TEST_F (RackRendering, ControllersReachAMappedVst3InstrumentAsItsParameters)
{
    std::atomic<bool> loaded { false };
    messageThread().call ([&]
    {
        rack->loadPluginAttempt (0, Role::instrument, tvr::test::expressionSynth(),
                                 [&] (const juce::String&) { loaded = true; }, 1);
    });
    ASSERT_TRUE (messageThread().waitUntil ([&] { return loaded.load(); }));

    const auto& parameters = rack->slots[0].instrument->getParameters();
    ASSERT_EQ (parameters.size(), 3);
    auto* level = parameters[0];
    auto* expression = parameters[2];

    midi[0].addEvent (juce::MidiMessage::allNotesOff (1), 0);
    midi[0].addEvent (juce::MidiMessage::controllerEvent (1, 11, 64), 0);
    midi[0].addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 10);
    render (blockSize);

    EXPECT_NEAR (expression->getValue(), 64.0f / 127.0f, 1e-6f);
    EXPECT_EQ (level->getValue(), 0.5f); // the unmapped All Notes Off changed nothing
    EXPECT_NEAR (out.getMagnitude (0, 0, blockSize), 0.5f * 64.0f / 127.0f, 0.01f);
}
