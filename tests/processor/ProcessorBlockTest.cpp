// The processor's shell and its block road: what reaches the slots, when humanising is active,
// parameters into the engines and the rack, preparation and release.

#include "PluginFixtures.h"
#include "ProcessorHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using tvr::test::describe;
using tvr::test::messageThread;
using tvr::test::midiOf;
using tvr::test::ProcessorHost;
using tvr::test::TestPlayHead;
using Role = InstrumentRack::PluginRole;
using Strings = std::vector<std::string>;

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int windowSamples = 24000; // the 0.5 s window these tests use, at 48000 Hz

// The fixture synth in slot 0, playing a saw so that a note's first sample is already non-zero.
juce::AudioPluginInstance* loadSawSynth (ProcessorHost& host)
{
    // A failed load comes back as null without touching any parameter, so callers assert on the
    // result before they rely on sound.
    auto* synth = host.load (0, Role::instrument, tvr::test::fixture (tvr::test::synthName));
    if (synth != nullptr)
        messageThread().call ([synth]
        {
            for (auto* p : synth->getParameters())
                if (p->getName (100) == "Waveform")
                    p->setValueNotifyingHost (1.0f);
        });
    return synth;
}

// The burst goes in front because the comparisons are ordered: a change of state has to silence
// the slots before any event of the same block reaches them.
Strings withBurst (Strings events)
{
    auto all = tvr::test::allNotesOffBurst();
    all.insert (all.end(), events.begin(), events.end());
    return all;
}

} // namespace

TEST (ProcessorBlock, ANoteSoundsOneWindowLaterAtItsOwnSample)
{
    ProcessorHost host;
    host.prepare (rate, blockSize);
    host.set ("window", 0.5f);
    ASSERT_NE (loadSawSynth (host), nullptr);

    // The run covers 24000 + 2048 samples, enough for the note due at 24100 and its end at 24400.
    const auto left = host.run (windowSamples + 4 * blockSize, blockSize,
                                midiOf ({ { 100, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100) },
                                          { 400, juce::MidiMessage::noteOff (1, 69) } }));

    // The delay is exactly one window, and the place inside the block is kept: a note at sample
    // 100 first sounds at 24100.
    EXPECT_EQ (tvr::test::firstNonZero (left), windowSamples + 100);
}

TEST (ProcessorBlock, StoppedTransportPassesMidiThroughThenStartingResetsAndSilences)
{
    TestPlayHead playHead; // outlives the processor that points at it
    ProcessorHost host;
    host->setPlayHead (&playHead);
    host.prepare (rate, blockSize);
    host.set ("window", 0.5f);
    ASSERT_NE (loadSawSynth (host), nullptr);

    // The first block is not active while "playback_only" starts on: a change from the initial
    // state, so the burst comes first, then the input inside the block, undelayed.
    const auto out = host.process (blockSize, midiOf ({ { 10, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                                        { 20, juce::MidiMessage::controllerEvent (2, 7, 64) },
                                                        { blockSize + 5, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90) } }));
    // The note at blockSize + 5 lies past the end of the block. It is expected neither here nor in
    // the next block, so such events are dropped, not carried over.
    const auto passed = withBurst ({ describe (10, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)),
                                     describe (20, juce::MidiMessage::controllerEvent (2, 7, 64)) });
    for (int slot = 0; slot < 16; ++slot)
        EXPECT_EQ (describe (host->slotMidi[(size_t) slot]), passed) << "slot " << slot;

    // The rack renders the passed-through note at once. (JUCE's VST3 host turns the burst and
    // the controller into the fixture's level: 0, then 64 / 127 for the whole block.)
    std::vector<float> left (out.getReadPointer (0), out.getReadPointer (0) + blockSize);
    EXPECT_EQ (tvr::test::firstNonZero (left), 10);

    // Still stopped, so the state has not changed: the event passes through with no second burst
    // in front of it.
    host.process (blockSize, midiOf ({ { 5, juce::MidiMessage::noteOff (1, 60) } }));
    for (int slot = 0; slot < 16; ++slot)
        EXPECT_EQ (describe (host->slotMidi[(size_t) slot]), Strings { describe (5, juce::MidiMessage::noteOff (1, 60)) });
    EXPECT_EQ (host->engines[0]->queueCount, 0) << "the engines are not fed while not active";

    // Starting the transport changes the state to active. The slots get the burst alone, while the
    // note goes into the engines' queues and waits for its window.
    playHead.playing = true;
    host.process (blockSize, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100) } }));
    for (int slot = 0; slot < 16; ++slot)
    {
        EXPECT_EQ (describe (host->slotMidi[(size_t) slot]), tvr::test::allNotesOffBurst()) << "slot " << slot;
        EXPECT_EQ (host->engines[(size_t) slot]->queueCount, 1);
        // The counter holds exactly one block because the reset comes before the block is
        // processed; the two blocks that passed through earlier leave no trace in it.
        EXPECT_EQ (host->engines[(size_t) slot]->sampleCounter, blockSize) << "reset, then one block";
    }

    // Only the note played while active comes out of slot 0, one window after it went in.
    Strings slot0;
    // Here done is the block's first sample, counted from the transport start; the block at 0 has
    // already run above. The note is due at 24000, which is offset 448 of the block starting at
    // 23552, and the loop runs a little further to catch any extra note.
    for (int done = blockSize; done < windowSamples + 2 * blockSize; done += blockSize)
    {
        host.process (blockSize);
        // Only note events are collected, so controller events in the same buffer do not disturb
        // the comparison. The text is put together in the form describe() gives, with the position
        // made absolute.
        for (const auto event : host->slotMidi[0])
            if (event.getMessage().isNoteOnOrOff())
                slot0.push_back (std::to_string (done + event.samplePosition) + ": "
                             + juce::String::toHexString (event.data, event.numBytes).toStdString());
    }
    EXPECT_EQ (slot0, Strings { describe (windowSamples, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100)) });
}

// The rows spell out one rule. Global bypass always wins. Otherwise the processor is active unless
// "playback_only" is on, the render is in real time and the play head reports a stopped transport.
// A missing play head, or one without a position, does not count as stopped.
TEST (ProcessorBlock, ActiveDependsOnEnableFlagPlaybackOnlyTransportAndExport)
{
    enum class Head { none, noPosition, stopped, playing };
    struct Case
    {
        Head head;
        bool playbackOnly, offline, bypass, active;
    };
    const Case cases[] = {
        { Head::none, true, false, false, true },
        { Head::noPosition, true, false, false, true },
        { Head::stopped, true, false, false, false },
        { Head::playing, true, false, false, true },
        { Head::stopped, false, false, false, true },
        { Head::stopped, true, true, false, true },
        { Head::playing, false, false, true, false },
        { Head::none, false, true, true, false },
    };

    // The bypass flag is static, so a value left behind by one case would reach every processor
    // made later in this test program.
    tvr::test::GlobalBypassGuard guard;

    for (const auto& c : cases)
    {
        // The digits read as head, playback only, offline and bypass: 2100 is a stopped transport
        // with "playback_only" on.
        SCOPED_TRACE ((int) c.head * 1000 + c.playbackOnly * 100 + c.offline * 10 + c.bypass);

        TestPlayHead playHead;
        ProcessorHost host;
        playHead.playing = c.head == Head::playing;
        playHead.hasPosition = c.head != Head::noPosition;
        if (c.head != Head::none)
            host->setPlayHead (&playHead);
        host.set ("playback_only", c.playbackOnly ? 1.0f : 0.0f);
        host->setNonRealtime (c.offline);
        TavroLuneProcessor::globalBypass = c.bypass;

        // The processor has not been prepared here, and the choice between the two roads still has
        // to come out right.
        host.process (64, midiOf ({ { 3, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } }));

        // Active: the note waits in every engine. Not active: it went straight to every slot,
        // after the burst that the change from the initial state sends.
        const Strings expected = c.active ? Strings {}
                                          : withBurst ({ describe (3, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)) });
        for (int slot = 0; slot < 16; ++slot)
        {
            EXPECT_EQ (describe (host->slotMidi[(size_t) slot]), expected) << "slot " << slot;
            EXPECT_EQ (host->engines[(size_t) slot]->queueCount, c.active ? 1 : 0);
        }
    }
}

TEST (ProcessorBlock, GlobalBypassPassesMidiThroughInEveryInstanceWhileTheRackRenders)
{
    tvr::test::GlobalBypassGuard guard;
    ProcessorHost host;
    host.prepare (rate, blockSize);
    // With this off, the transport no longer matters, so only the global flag can make the
    // processor inactive.
    host.set ("playback_only", 0.0f);
    auto* synth = loadSawSynth (host);
    ASSERT_NE (synth, nullptr);

    TavroLuneProcessor::globalBypass = true;
    // An empty block takes the change from active to bypassed, so the burst is out of the way
    // before the level is restored and the note is played.
    host.process (blockSize);
    EXPECT_EQ (describe (host->slotMidi[0]), tvr::test::allNotesOffBurst());

    // JUCE's VST3 host maps every controller of a plug-in without a MIDI mapping onto its
    // parameter 0, so the burst has turned the fixture's level down: up again.
    messageThread().call ([synth] { synth->getParameters()[0]->setValueNotifyingHost (0.5f); });

    const auto out = host.process (blockSize, midiOf ({ { 50, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } }));
    EXPECT_EQ (describe (host->slotMidi[0]), Strings { describe (50, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)) });
    std::vector<float> left (out.getReadPointer (0), out.getReadPointer (0) + blockSize);
    // The note sounds at its own sample, 50, without the window's delay: bypass skips the
    // humanising, not the rack.
    EXPECT_EQ (tvr::test::firstNonZero (left), 50);

    // The flag is the process's, not the instance's: one made afterwards finds it on.
    ProcessorHost other;
    other.set ("playback_only", 0.0f);
    other.process (blockSize, midiOf ({ { 7, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100) } }));
    // This processor was active by its own initial state, so it sends its own burst although the
    // first one has already sent one.
    EXPECT_EQ (describe (other->slotMidi[15]), withBurst ({ describe (7, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100)) }));

    // Switching it off again is a change of state in both.
    TavroLuneProcessor::globalBypass = false;
    // Each processor remembers its last state separately, so each needs a block of its own to
    // notice the change.
    host.process (blockSize);
    other.process (blockSize);
    EXPECT_EQ (describe (host->slotMidi[0]), tvr::test::allNotesOffBurst());
    EXPECT_EQ (describe (other->slotMidi[0]), tvr::test::allNotesOffBurst());
}

TEST (ProcessorBlock, OfflineFlagReachesTheRackWhenItsLockIsFree)
{
    ProcessorHost host;
    host.prepare (rate, blockSize);
    auto* synth = loadSawSynth (host);
    ASSERT_NE (synth, nullptr);

    host->setNonRealtime (true);
    // Holding the rack's lock on the message thread makes it unavailable to the block. The same
    // thread has to release it afterwards, as a lock belongs to the thread that entered it.
    messageThread().call ([&] { host->rack.lock.enter(); });
    host.process (blockSize);
    // The block does not wait for the lock. It also leaves lastNonRealtime unchanged, so the next
    // block still sees a difference and tries again; recording the new value here would lose the
    // change for good.
    EXPECT_FALSE (host->rack.nonRealtime);
    EXPECT_FALSE (host->lastNonRealtime);
    messageThread().call ([&] { host->rack.lock.exit(); });

    host.process (blockSize);
    EXPECT_TRUE (host->rack.nonRealtime);
    EXPECT_TRUE (host->lastNonRealtime);
    // The flag has to arrive at the hosted plug-in as well, not just at the rack.
    EXPECT_TRUE (synth->isNonRealtime());

    host->setNonRealtime (false);
    host.process (blockSize);
    EXPECT_FALSE (synth->isNonRealtime());
}

TEST (ProcessorBlock, AZeroSampleBlockRunsEveryStepButMovesNoClock)
{
    TestPlayHead playHead;
    ProcessorHost host;
    host->setPlayHead (&playHead);
    host.prepare (rate, blockSize);
    host->monitorActive = true;

    // The transport is stopped, so this is the pass-through road. Sample 0 is already outside a
    // block of length 0, so the note is dropped, yet the change of state still sends its burst.
    host.process (0, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } }));
    EXPECT_EQ (describe (host->slotMidi[3]), tvr::test::allNotesOffBurst()) << "nothing lies inside an empty block";
    EXPECT_EQ (host->sampleClock.load(), 0);

    playHead.playing = true;
    // Now on the active road: the engines are reset and take the same note into their queues, even
    // though the block has no sample 0 to hold it. Neither clock moves.
    host.process (0, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } }));
    EXPECT_EQ (describe (host->slotMidi[3]), tvr::test::allNotesOffBurst());
    EXPECT_EQ (host->sampleClock.load(), 0);
    for (const auto& engine : host->engines)
    {
        EXPECT_EQ (engine->sampleCounter, 0);
        EXPECT_EQ (engine->queueCount, 1) << "scheduled all the same";
    }
}

TEST (ProcessorBlock, VolumesBecomeGainsWithSilenceAtMinusSixty)
{
    struct Case
    {
        float decibels, gain;
    };
    // The gain is 10^(dB / 20), except that -60 is cut to exactly 0 where the formula would give
    // 0.001. One step above, -59.9 dB follows the formula again, at about 0.00101.
    const Case cases[] = { { -60.0f, 0.0f }, { -59.9f, std::pow (10.0f, -59.9f * 0.05f) }, { 0.0f, 1.0f },
                           { 6.0f, std::pow (10.0f, 0.3f) }, { -20.0f, 0.1f } };

    ProcessorHost host;
    for (const auto& c : cases)
    {
        for (int slot = 0; slot < 16; ++slot)
            host.setRaw (TavroLuneProcessor::slotVolParamID (slot), c.decibels);
        host.setRaw ("master_vol", c.decibels);
        host.process (16);

        for (int slot = 0; slot < 16; ++slot)
            EXPECT_FLOAT_EQ (host->rack.slots[(size_t) slot].targetGain.load(), c.gain) << c.decibels;
        EXPECT_FLOAT_EQ (host->rack.masterTargetGain.load(), c.gain) << c.decibels;
    }
    // Checks the reference value itself: +6 dB is a gain of about 1.995, not 2.
    EXPECT_NEAR (std::pow (10.0f, 0.3f), 1.995f, 0.001f);

    // The multi-core switch is read in each block, so it takes effect in the next one without
    // another prepare.
    host.setRaw ("multicore", 0.0f);
    host.process (16);
    EXPECT_FALSE (host->rack.parallelRendering.load());
    host.setRaw ("multicore", 1.0f);
    host.process (16);
    EXPECT_TRUE (host->rack.parallelRendering.load());
}

TEST (ProcessorBlock, ASlotAtMinusSixtyDecibelsIsSilent)
{
    ProcessorHost host;
    host.prepare (rate, blockSize);
    host.set ("window", 0.5f);
    host.set ("slot0_vol", -60.0f);
    ASSERT_NE (loadSawSynth (host), nullptr);

    const auto left = host.run (windowSamples + 4 * blockSize, blockSize,
                                midiOf ({ { 0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127) } }));
    // -1 means that no sample differed from zero. The run is long enough for the note to have come
    // out of its window, so the silence comes from the volume and not from the delay.
    EXPECT_EQ (tvr::test::firstNonZero (left), -1);
}

TEST (ProcessorBlock, ParameterValuesReachEveryEngineConverted)
{
    using Engine = tvr::HumanizerEngine;
    struct Case
    {
        const char* identifier;
        float value;
        // The engine's fields differ in type, so each row brings its own reader, which turns the
        // value into an int.
        std::function<int (const Engine&)> read;
        int expected;
    };
    // Fractions are cut towards zero, not rounded down: 37.9 becomes 37 and -3.7 becomes -3, where
    // rounding down would give -4. A switch is on only above 0.5, so 0.5 itself is off. The depth
    // controller is more than a cut: 127.4 gives 127, but 127.6 already counts as 128 and turns
    // into -1, meaning off.
    const Case cases[] = {
        { "timing_var", 37.9f, [] (const Engine& e) { return e.timingVarMs.load(); }, 37 },
        { "phrase_on", 0.6f, [] (const Engine& e) { return (int) e.phraseOn.load(); }, 1 },
        { "phrase_on", 0.5f, [] (const Engine& e) { return (int) e.phraseOn.load(); }, 0 },
        { "phrase_cc", 11.9f, [] (const Engine& e) { return e.phraseCc.load(); }, 11 },
        { "phrase_gap", 99.7f, [] (const Engine& e) { return e.gapMs.load(); }, 99 },
        { "phrase_silence", 1234.5f, [] (const Engine& e) { return e.silenceMs.load(); }, 1234 },
        { "phrase_octave", 55.5f, [] (const Engine& e) { return e.octavePct.load(); }, 55 },
        { "phrase_low", 24.9f, [] (const Engine& e) { return e.keyswitchThreshold.load(); }, 24 },
        { "phrase_variation", 7.9f, [] (const Engine& e) { return e.phraseVariationPct.load(); }, 7 },
        { "phrase_depth_cc", 128.0f, [] (const Engine& e) { return e.depthCc.load(); }, -1 },
        { "phrase_depth_cc", 127.6f, [] (const Engine& e) { return e.depthCc.load(); }, -1 },
        { "phrase_depth_cc", 127.4f, [] (const Engine& e) { return e.depthCc.load(); }, 127 },
        { "phrase_depth_scale", 150.5f, [] (const Engine& e) { return e.depthScale.load(); }, 150 },
        { "phrase_depth_offset", -3.7f, [] (const Engine& e) { return e.depthOffset.load(); }, -3 },
        { "phrase_rate_cc", 128.0f, [] (const Engine& e) { return e.rateCc.load(); }, -1 },
        { "phrase_rate_cc", 3.0f, [] (const Engine& e) { return e.rateCc.load(); }, 3 },
        { "phrase_rate_scale", 20.2f, [] (const Engine& e) { return e.rateScale.load(); }, 20 },
        { "phrase_rate_offset", -63.9f, [] (const Engine& e) { return e.rateOffset.load(); }, -63 },
    };

    // One processor serves all rows, so values from earlier rows stay set, and each row reads only
    // the field it changed.
    ProcessorHost host;
    for (const auto& c : cases)
    {
        host.setRaw (c.identifier, c.value);
        host.process (16);
        for (const auto& engine : host->engines)
            EXPECT_EQ (c.read (*engine), c.expected) << c.identifier << " " << c.value;
    }

    // Each lane's seven settings reach that lane of every engine.
    for (int k = 0; k < 8; ++k)
    {
        // Adding k gives each lane different numbers, so settings that landed in the wrong lane
        // would show. The fractions check the cut again: lane 3's minimum goes in as 23.9 and
        // comes out as 23. The switches use 0.4 and 0.6 to lie on either side of one half.
        host.setRaw (TavroLuneProcessor::laneParamID (k, "on"), k % 2 == 0 ? 0.4f : 0.6f);
        host.setRaw (TavroLuneProcessor::laneParamID (k, "cc"), k == 7 ? 128.0f : 10.9f + (float) k);
        host.setRaw (TavroLuneProcessor::laneParamID (k, "mode"), (float) (k % 2));
        host.setRaw (TavroLuneProcessor::laneParamID (k, "min"), 20.9f + (float) k);
        host.setRaw (TavroLuneProcessor::laneParamID (k, "max"), 100.5f + (float) k);
        host.setRaw (TavroLuneProcessor::laneParamID (k, "glide"), 300.7f + (float) k);
        host.setRaw (TavroLuneProcessor::laneParamID (k, "variation"), 40.2f + (float) k);
    }
    host.process (16);

    for (const auto& engine : host->engines)
    {
        for (int k = 0; k < 8; ++k)
        {
            const auto& lane = engine->lanes[(size_t) k];
            SCOPED_TRACE ("lane " + std::to_string (k));
            EXPECT_EQ (lane.on.load(), k % 2 == 1);
            // A lane keeps 128 as it is, because there it stands for pitch bend; it is not turned
            // into -1 like the vibrato controllers.
            EXPECT_EQ (lane.cc.load(), k == 7 ? 128 : 10 + k);
            EXPECT_EQ (lane.mode.load(), k % 2);
            EXPECT_EQ (lane.min.load(), 20 + k);
            EXPECT_EQ (lane.max.load(), 100 + k);
            EXPECT_EQ (lane.glideMs.load(), 300 + k);
            EXPECT_EQ (lane.variationPct.load(), 40 + k);
        }
    }
}

TEST (ProcessorBlock, WindowAndThresholdBecomeSamplesAtTheEngineRateNeverBelowOne)
{
    struct Case
    {
        double rate;
        float window, threshold;
        int64_t windowSamples, thresholdSamples;
    };
    // Samples are rounded and then kept at 1 or more. At 1 Hz a 10 ms threshold is 0.01 samples,
    // which rounds to 0 and is lifted to 1. At 3 Hz half a second is 1.5 samples and becomes 2,
    // where cutting the fraction would give 1.
    const Case cases[] = {
        { 44100.0, 5.0f, 500.0f, 5 * 44100, 22050 },
        { 48000.0, 5.0f, 500.0f, 5 * 48000, 24000 },
        { 96000.0, 10.0f, 500.0f, 10 * 96000, 48000 },
        { 1.0, 0.5f, 10.0f, 1, 1 }, // 0.5 and 0.01 samples
        { 3.0, 0.5f, 500.0f, 2, 2 },  // 1.5 samples each, rounded away from zero
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        ProcessorHost host;
        // Both values are set before preparing, so the engines must already hold the converted
        // lengths when prepare returns, before any block has run.
        host.set ("window", c.window);
        host.set ("threshold", c.threshold);

        host.prepare (c.rate, blockSize);
        EXPECT_EQ (host->monitorSampleRate.load(), c.rate);
        for (const auto& engine : host->engines)
        {
            EXPECT_EQ (engine->sampleRate, c.rate);
            EXPECT_EQ (engine->windowSamples, c.windowSamples);
            EXPECT_EQ (engine->thresholdSamples, c.thresholdSamples);
        }

        // A block converts the parameters again and has to arrive at the same lengths; a
        // difference would move the window at the first block after each prepare.
        host.process (16);
        for (const auto& engine : host->engines)
        {
            EXPECT_EQ (engine->windowSamples, c.windowSamples);
            EXPECT_EQ (engine->thresholdSamples, c.thresholdSamples);
        }
    }

    // Before the first prepare the engines' own 44100 Hz applies; a later change of the window
    // reaches them in the next block.
    ProcessorHost unprepared;
    unprepared.process (16);
    EXPECT_EQ (unprepared->engines[5]->windowSamples, 5 * 44100);
    unprepared.set ("window", 2.0f);
    unprepared.process (16);
    EXPECT_EQ (unprepared->engines[5]->windowSamples, 2 * 44100);
}

TEST (ProcessorBlock, ASecondPrepareResetsTheEnginesButNotTheClock)
{
    ProcessorHost host;
    host.prepare (rate, blockSize);
    host.set ("window", 0.5f);
    host.set ("playback_only", 0.0f);

    host.process (blockSize, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } }));
    // Makes sure the note really is queued. Without it, the silence checked at the end would prove
    // nothing.
    for (const auto& engine : host->engines)
        ASSERT_EQ (engine->queueCount, 1);

    host.prepare (rate, blockSize);
    for (const auto& engine : host->engines)
    {
        EXPECT_EQ (engine->queueCount, 0);
        EXPECT_EQ (engine->sampleCounter, 0);
    }
    // The processor's clock runs on over a prepare while the engines' counters go back to 0, so
    // after a second prepare the two no longer count from the same point.
    EXPECT_EQ (host->sampleClock.load(), blockSize);

    bool anything = false;
    // Runs two blocks past the window, beyond the moment the dropped note would have come out. Any
    // event counts here, a burst included, as preparing again is not a change between active and
    // inactive.
    for (int done = 0; done < windowSamples + 2 * blockSize; done += blockSize)
    {
        host.process (blockSize);
        anything = anything || ! host->slotMidi[0].isEmpty();
    }
    EXPECT_FALSE (anything) << "the note queued before the prepare was dropped";
}

TEST (ProcessorBlock, ReleaseKeepsHostedPluginsForTheNextPrepare)
{
    tvr::test::GlobalBypassGuard guard;
    ProcessorHost host;
    host.prepare (rate, blockSize);
    auto* synth = loadSawSynth (host);
    auto* gain = host.load (0, Role::insert, tvr::test::fixture ("Fixture Gain"));
    ASSERT_NE (synth, nullptr);
    ASSERT_NE (gain, nullptr);

    host.release();
    // Releasing only marks the rack as unprepared. The same plug-in objects stay in their places,
    // so their pointers remain valid.
    EXPECT_FALSE (host->rack.prepared);
    EXPECT_EQ (host.place (0, Role::instrument), synth);
    EXPECT_EQ (host.place (0, Role::insert), gain);

    // Unprepared, the rack renders nothing while the block road keeps running. (Bypassed, so
    // that notes reach the slots at once.)
    TavroLuneProcessor::globalBypass = true;
    const auto silent = host.process (blockSize, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127) } }));
    EXPECT_EQ (silent.getMagnitude (0, blockSize), 0.0f);
    // The clock advances by a block even though the rack renders nothing, so it counts processed
    // samples, not audible ones.
    EXPECT_EQ (host->sampleClock.load(), blockSize);

    // A different rate and block size show that the kept plug-ins are really prepared again; with
    // the old values, stale settings would go unnoticed.
    host.prepare (44100.0, 256);
    EXPECT_TRUE (host->rack.prepared);
    EXPECT_EQ (host.place (0, Role::instrument), synth);
    EXPECT_EQ (host.place (0, Role::insert), gain);
    EXPECT_EQ (synth->getSampleRate(), 44100.0);
    EXPECT_EQ (synth->getBlockSize(), 256);
    EXPECT_EQ (gain->getSampleRate(), 44100.0);

    // Bypass is still on, so the note has to sound within this block and not one window later.
    const auto sounding = host.process (256, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127) } }));
    EXPECT_GT (sounding.getMagnitude (0, 256), 0.0f);
}

TEST (ProcessorShell, BuildsOneEnginePerSlotOnTheSharedLaneCurves)
{
    ProcessorHost host;
    ASSERT_EQ (host->engines.size(), 16u);
    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (host->engines[i]->engineIndex, (int) i);
        for (size_t k = 0; k < 8; ++k)
            EXPECT_EQ (host->engines[i]->lanes[k].sharedCurve, &host->laneCurves[k]);
    }

    for (const auto& curve : host->laneCurves)
        EXPECT_EQ (curve.toString(), "0.00000:0.30000:0.00000,0.35000:1.00000:0.00000,1.00000:0.55000:0.00000");

    // The fifo only hands out indexes into monitorEvents, so both must have the same size; a
    // larger fifo would point past the end of the vector.
    EXPECT_EQ (host->monitorFifo.getTotalSize(), 16384);
    EXPECT_EQ (host->monitorEvents.size(), 16384u);
    EXPECT_EQ (host->monitorEvents[16383].channel, 1);
    EXPECT_EQ (host->monitorSampleRate.load(), 44100.0);
    // Starting as active is what makes a first block that is not active count as a change and send
    // the burst.
    EXPECT_TRUE (host->lastActive);
    EXPECT_FALSE (host->lastNonRealtime);
    // The processor keeps pointers to the state's raw values, so a block can read a parameter
    // without looking it up by name. Comparing addresses shows that each pointer belongs to the
    // right parameter, which equal default values could not.
    EXPECT_EQ (host->windowParam, host->parameters.getRawParameterValue ("window"));
    EXPECT_EQ (host->laneParams[7].variation, host->parameters.getRawParameterValue ("lane7_variation"));
    EXPECT_EQ (host->slotVolParams[15], host->parameters.getRawParameterValue ("slot15_vol"));
}

TEST (ProcessorShell, AcceptsOnlyAStereoMainOutput)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        juce::Array<Set> inputs, outputs;
        bool accepted;
    };
    const Case cases[] = {
        { {}, { Set::stereo() }, true },
        { { Set::mono() }, { Set::stereo() }, true }, // inputs are not looked at
        { {}, { Set::mono() }, false },
        { {}, { Set::create5point1() }, false },
        { {}, {}, false },
        { { Set::stereo() }, {}, false },
    };

    ProcessorHost host;
    for (const auto& c : cases)
    {
        // The layouts are only asked about, not applied, so one processor can answer for every
        // case and its real buses, checked below, stay as they were.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ (host->isBusesLayoutSupported (layout), c.accepted)
            << c.inputs.size() << " in, " << (c.outputs.isEmpty() ? 0 : c.outputs[0].size()) << " out";
    }

    EXPECT_EQ (host->getBusCount (true), 0);
    ASSERT_EQ (host->getBusCount (false), 1);
    EXPECT_EQ (host->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (host->getBus (false, 0)->getCurrentLayout(), Set::stereo());
}

TEST (ProcessorShell, GivesFixedAnswersAndOneUnnamedProgram)
{
    ProcessorHost host;
    EXPECT_EQ (host->getName(), "TavroLune");
    EXPECT_TRUE (host->acceptsMidi());
    EXPECT_FALSE (host->producesMidi());
    EXPECT_FALSE (host->isMidiEffect());
    EXPECT_EQ (host->getTailLengthSeconds(), 0.0);
    // The window's delay is not reported as latency, so a host is not told to shift other tracks
    // to match it.
    EXPECT_EQ (host->getLatencySamples(), 0);
    EXPECT_TRUE (host->hasEditor());
    EXPECT_FALSE (host->supportsDoublePrecisionProcessing());

    EXPECT_EQ (host->getNumPrograms(), 1);
    // Both calls have to leave no trace, even with program 3, which does not exist: the current
    // program stays 0 and its name stays empty.
    host->setCurrentProgram (3);
    host->changeProgramName (0, "Renamed");
    EXPECT_EQ (host->getCurrentProgram(), 0);
    EXPECT_EQ (host->getProgramName (0), "");
    EXPECT_EQ (host->getProgramName (7), "");
}
