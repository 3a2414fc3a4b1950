// A change of the host's rate, block size or offline flag reaches every hosted VST3 instance as a
// new set-up before any block of the new kind, and a repeated prepare with nothing changed leaves
// the instances as they were. Seen from inside the plug-ins: the set-up probes of
// TvrSetupProbe.vst3 record every ProcessSetup and every block that does not fit it.

#include "InstrumentRack.h"
#include "MessageThread.h"
#include "PluginFixtures.h"
#include "SetupProbe.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using tvr::test::messageThread;
using Role = InstrumentRack::PluginRole;

namespace
{

struct HostSetup
{
    double rate;
    int block;
    bool offline;
};

constexpr int occupiedSlots = 4; // more than one, so that the render pool takes part
constexpr int vstRealtime = 0;
constexpr int vstOffline = 2;

// A rack whose first slots hold the probe synth, each followed by the probe effect for the insert
// cases. Blocks are rendered on the test thread, which plays the audio thread.
class ProbeRack
{
public:
    ProbeRack (Role role, bool parallel, HostSetup setup)
    {
        rack = messageThread().call ([] { return std::make_unique<InstrumentRack>(); });
        rack->parallelRendering = parallel;
        prepare (setup);

        std::atomic<int> loaded { 0 };
        int expected = 0;
        messageThread().call ([&]
        {
            for (int slot = 0; slot < occupiedSlots; ++slot)
            {
                rack->loadPluginAttempt (slot, Role::instrument, tvr::test::setupProbeSynth(),
                                         [&] (const juce::String&) { ++loaded; }, 1);
                ++expected;
                if (role == Role::insert)
                {
                    rack->loadPluginAttempt (slot, Role::insert, tvr::test::setupProbeEffect(),
                                             [&] (const juce::String&) { ++loaded; }, 1);
                    ++expected;
                }
            }
        });
        EXPECT_TRUE (messageThread().waitUntil ([&] { return loaded.load() == expected; }));
    }

    ~ProbeRack()
    {
        messageThread().call ([this] { rack.reset(); });
    }

    // As the processor does when the host sets up again: release, then prepare.
    void prepare (HostSetup setup)
    {
        block = setup.block;
        messageThread().call ([&]
        {
            rack->release();
            rack->prepare (setup.rate, setup.block, setup.offline);
        });
    }

    // Renders about the given number of samples in blocks of the prepared size, then one host
    // block two and a half times that size (which the rack cuts into pieces), every slot starting
    // a note of its own (from firstNote up) in the first block; returns both channels, block
    // after block.
    std::vector<float> play (int firstNote, int samples)
    {
        std::array<juce::MidiBuffer, 16> midi;
        for (int slot = 0; slot < occupiedSlots; ++slot)
            midi[(size_t) slot].addEvent (juce::MidiMessage::noteOn (1, firstNote + 5 * slot, (juce::uint8) 100), slot * 3);

        std::vector<float> rendered;
        juce::AudioBuffer<float> out;

        for (int done = 0; done < samples + 2 * block; done += out.getNumSamples())
        {
            out.setSize (2, done < samples ? block : block * 5 / 2, false, false, true);
            out.clear();
            rack->process (out, midi.data(), nullptr);
            for (int ch = 0; ch < 2; ++ch)
                rendered.insert (rendered.end(), out.getReadPointer (ch), out.getReadPointer (ch) + out.getNumSamples());
            for (auto& m : midi)
                m.clear();
        }

        return rendered;
    }

    std::unique_ptr<InstrumentRack> rack;
    int block = 0;
};

const char* roleName (Role role)
{
    return role == Role::instrument ? "instrument" : "insert";
}

} // namespace

// After each change, every probe in the tested place was set up once more, with the new largest
// block, rate and process mode, saw no block longer than that or at another rate (the warm-up
// block and the pieces of a long host block included), and plays exactly what a rack set up at
// the new values from the start plays.
TEST (RackSetupChange, EveryChangeSetsTheInstancesUpAgainBeforeTheirNextBlock)
{
    struct Change
    {
        const char* name;
        HostSetup from, to;
    };
    const Change changes[] = {
        { "256 then 512 samples", { 48000.0, 256, false }, { 48000.0, 512, false } },
        { "512 then 256 samples", { 48000.0, 512, false }, { 48000.0, 256, false } },
        { "48 kHz then 96 kHz", { 48000.0, 256, false }, { 96000.0, 256, false } },
        { "128 at 44.1 kHz then 1024 at 48 kHz", { 44100.0, 128, false }, { 48000.0, 1024, false } },
        { "live then offline", { 48000.0, 256, false }, { 48000.0, 256, true } },
    };

    tvr::test::SetupProbe probe;
    ASSERT_TRUE (probe.isOpen()) << dlerror();

    for (const auto& change : changes)
    {
        for (const Role role : { Role::instrument, Role::insert })
        {
            for (const bool parallel : { false, true })
            {
                SCOPED_TRACE (std::string (change.name) + ", " + roleName (role) + (parallel ? ", multi-core" : ", serial"));
                const int kind = role == Role::instrument ? 0 : 1;
                std::vector<float> changed, fresh;

                {
                    ProbeRack rack (role, parallel, change.from);
                    rack.play (60, 2048);

                    probe.clear();
                    rack.prepare (change.to);
                    changed = rack.play (64, 4096);

                    const auto records = probe.records (kind);
                    ASSERT_EQ (records.size(), (size_t) occupiedSlots);

                    juce::int64 overlong = 0, wrongRate = 0;
                    int notSetUp = 0;
                    for (const auto& r : records)
                    {
                        overlong += r.overlongBlocks;
                        wrongRate += r.wrongRateBlocks;
                        if (r.maxSamplesPerBlock != change.to.block || r.sampleRate != change.to.rate
                            || r.processMode != (change.to.offline ? vstOffline : vstRealtime) || r.setups != 1
                            || r.activations != 1)
                            ++notSetUp;
                        EXPECT_GT (r.blocks, 0);
                    }
                    EXPECT_EQ (overlong, 0) << "blocks longer than the set-up's largest";
                    EXPECT_EQ (wrongRate, 0) << "blocks at a rate the instance was not set up for";
                    EXPECT_EQ (notSetUp, 0) << "instances not set up once, and only once, for the new values";
                }

                {
                    ProbeRack rack (role, parallel, change.to);
                    fresh = rack.play (64, 4096);
                }

                ASSERT_EQ (changed.size(), fresh.size());
                EXPECT_TRUE (changed == fresh) << "the output differs from a fresh render at the new set-up";
                EXPECT_GT (juce::FloatVectorOperations::findMaximum (fresh.data(), (int) fresh.size()), 0.01f);
            }
        }
    }
}

// JUCE's hosting leaves an active instance alone when asked for the set-up it has: a repeated
// prepare must neither set it up again nor re-activate it, and what it plays goes on undisturbed.
TEST (RackSetupChange, ARepeatedPrepareKeepsTheInstancesActiveAndPlaying)
{
    const HostSetup setup { 48000.0, 256, false };
    tvr::test::SetupProbe probe;
    ASSERT_TRUE (probe.isOpen()) << dlerror();

    for (const Role role : { Role::instrument, Role::insert })
    {
        SCOPED_TRACE (roleName (role));
        std::vector<float> prepared, uninterrupted;

        {
            ProbeRack rack (role, true, setup);
            rack.play (60, 2048);
            probe.clear();
            rack.prepare (setup);
            prepared = rack.play (67, 2048);

            for (const auto& r : probe.records())
            {
                EXPECT_EQ (r.setups, 0);
                EXPECT_EQ (r.activations, 0);
            }
        }

        {
            ProbeRack rack (role, true, setup);
            rack.play (60, 2048);
            uninterrupted = rack.play (67, 2048);
        }

        EXPECT_TRUE (prepared == uninterrupted) << "the repeated prepare changed what the rack plays";
    }
}

namespace
{

constexpr int othersCount = 3;     // slots 0 to 2: probe synths, each playing a note
constexpr int switchSlot = 3;      // the bus switch, as the instrument or as the insert
constexpr int switchBlock = 256;

// What one rendered block left: the mix, the other slots' own output (channels 0 and 1), and the
// channels of the switching slot's buffer for its place.
struct RenderedBlock
{
    std::vector<float> out, others;
    int switchChannels = 0;
};

// A rack whose slot 3 holds a plug-in that switches its output bus, rendered on a thread of its
// own at about real-time pace while the test changes the plug-in from the message thread.
class BusSwitchRack
{
public:
    BusSwitchRack (Role role, bool parallel, bool withSwitch)
    {
        rack = messageThread().call ([] { return std::make_unique<InstrumentRack>(); });
        rack->parallelRendering = parallel;
        messageThread().call ([&] { rack->prepare (48000.0, switchBlock, false); });

        std::atomic<int> loaded { 0 };
        int expected = 0;
        auto loadInto = [&] (int slot, Role place, const juce::PluginDescription& d)
        {
            rack->loadPluginAttempt (slot, place, d, [&] (const juce::String&) { ++loaded; }, 1);
            ++expected;
        };
        messageThread().call ([&]
        {
            for (int slot = 0; slot < othersCount; ++slot)
                loadInto (slot, Role::instrument, tvr::test::setupProbeSynth());
            if (withSwitch && role == Role::insert)
                loadInto (switchSlot, Role::instrument, tvr::test::setupProbeSynth());
            if (withSwitch)
                loadInto (switchSlot, role, role == Role::instrument ? tvr::test::busSwitchSynth() : tvr::test::busSwitchEffect());
        });
        EXPECT_TRUE (messageThread().waitUntil ([&] { return loaded.load() == expected; }));
    }

    ~BusSwitchRack()
    {
        stop();
        messageThread().call ([this] { rack.reset(); });
    }

    void start (Role role)
    {
        blocks.reserve (4096);
        audio = std::thread ([this, role]
        {
            auto midi = firstMidi();
            juce::AudioBuffer<float> out (2, switchBlock);
            while (! stopping.load())
            {
                out.clear();
                rack->process (out, midi.data(), nullptr);

                // A block the rack did not render (its lock was busy) is left out; its MIDI waits.
                if (! out.hasBeenCleared())
                {
                    auto block = capture (out, role);
                    const std::lock_guard<std::mutex> guard (mutex);
                    blocks.push_back (std::move (block));
                    for (auto& m : midi)
                        m.clear();
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }

    void stop()
    {
        stopping = true;
        if (audio.joinable())
            audio.join();
    }

    size_t rendered()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return blocks.size();
    }

    void waitForBlocks (size_t more)
    {
        const auto target = rendered() + more;
        EXPECT_TRUE (tvr::test::waitUntil ([&] { return rendered() >= target; }));
    }

    // Renders, with nothing else going on, as many blocks as the switching rack rendered.
    void renderLike (size_t count, Role role)
    {
        auto midi = firstMidi();
        juce::AudioBuffer<float> out (2, switchBlock);
        for (size_t b = 0; b < count; ++b)
        {
            out.clear();
            rack->process (out, midi.data(), nullptr);
            blocks.push_back (capture (out, role));
            for (auto& m : midi)
                m.clear();
        }
    }

    std::unique_ptr<InstrumentRack> rack;
    std::vector<RenderedBlock> blocks;
    std::mutex mutex;

private:
    static std::array<juce::MidiBuffer, 16> firstMidi()
    {
        std::array<juce::MidiBuffer, 16> midi;
        for (int slot = 0; slot < othersCount; ++slot)
            midi[(size_t) slot].addEvent (juce::MidiMessage::noteOn (1, 60 + 7 * slot, (juce::uint8) 100), 0);
        return midi;
    }

    // Under the rack lock: the message thread may be setting the switching slot up again.
    RenderedBlock capture (const juce::AudioBuffer<float>& out, Role role) const
    {
        const juce::ScopedLock sl (rack->lock);
        RenderedBlock block;
        for (int ch = 0; ch < 2; ++ch)
        {
            block.out.insert (block.out.end(), out.getReadPointer (ch), out.getReadPointer (ch) + switchBlock);
            for (int slot = 0; slot < othersCount; ++slot)
            {
                const auto* own = rack->slots[(size_t) slot].instBuffer.getReadPointer (ch);
                block.others.insert (block.others.end(), own, own + switchBlock);
            }
        }
        const auto& s = rack->slots[(size_t) switchSlot];
        block.switchChannels = (role == Role::instrument ? s.instBuffer : s.fxBuffer).getNumChannels();
        return block;
    }

    std::thread audio;
    std::atomic<bool> stopping { false };
};

} // namespace

// A hosted plug-in that changes its own outputs while audio runs, as an instrument switched to
// more outputs does: it asks for a restart (kIoChanged), on which JUCE's hosting sets it up again
// with the buses it read when it made the instance. The rack follows the plug-in: for a bus of
// four channels the place is set up for four and the plug-in is handed four, and two again when
// it goes back, its first two channels mixed throughout; a second bus, which JUCE's hosting
// cannot add, leaves it silent (never handed buses it does not have) until it goes back. The
// other slots play on sample for sample as in a rack where nothing changed.
TEST (RackSetupChange, APluginThatChangesItsOutputsIsSetUpForThemAndTheOthersPlayOn)
{
    struct Step
    {
        const char* outputs;
        float value;      // of the plug-in's "Outputs" parameter
        int channels;     // of its buses together
        bool heard;
    };
    const Step steps[] = {
        { "one bus of four channels", 0.5f, 4, true },
        { "stereo", 0.0f, 2, true },
        { "two stereo buses", 1.0f, 4, false },
        { "stereo again", 0.0f, 2, true },
    };
    const Step start { "stereo at first", 0.0f, 2, true };

    tvr::test::SetupProbe probe;
    ASSERT_TRUE (probe.isOpen()) << dlerror();

    for (const Role role : { Role::instrument, Role::insert })
    {
        for (const bool parallel : { false, true })
        {
            SCOPED_TRACE (std::string (roleName (role)) + (parallel ? ", multi-core" : ", serial"));
            const int kind = role == Role::instrument ? 2 : 3;
            auto record = [&] { const auto r = probe.records (kind); return r.size() == 1 ? r[0] : tvr::fixtures::SetupProbeRecord {}; };

            BusSwitchRack rack (role, parallel, true);
            ASSERT_EQ (probe.records (kind).size(), 1u);
            auto& slot = rack.rack->slots[(size_t) switchSlot];
            auto* outputs = messageThread().call ([&] { return (role == Role::instrument ? slot.instrument : slot.insert)->getParameters()[0]; });
            auto silenced = [&] { return messageThread().call ([&] { return role == Role::instrument ? slot.instrumentBusesDiffer : slot.insertBusesDiffer; }); };
            rack.start (role);
            rack.waitForBlocks (30);

            // Blocks [changed, settled) of each step may miss the plug-in while it is set up again.
            std::vector<size_t> changed, settled;
            for (const auto& step : steps)
            {
                SCOPED_TRACE (step.outputs);
                changed.push_back (rack.rendered());
                messageThread().call ([&] { outputs->setValueNotifyingHost (step.value); });

                EXPECT_TRUE (tvr::test::waitUntil ([&]
                {
                    const auto r = record();
                    return r.outputChannels == step.channels && (step.heard ? r.channelsGiven == step.channels : silenced());
                })) << "the plug-in plays " << record().outputChannels << " channels and is handed " << record().channelsGiven;

                probe.clear();
                settled.push_back (rack.rendered());
                rack.waitForBlocks (30);
                EXPECT_EQ (record().mismatchedBlocks, 0) << "blocks handed with other buses or channels than the plug-in's";
                if (! step.heard)
                {
                    EXPECT_EQ (record().blocks, 0) << "blocks rendered by a plug-in whose buses it could not be given";
                }
            }
            rack.stop();

            BusSwitchRack reference (role, parallel, false);
            reference.renderLike (rack.blocks.size(), role);

            size_t othersDiffer = 0, changing = 0, unexpected = 0, wrongBuffer = 0;
            for (size_t b = 0; b < rack.blocks.size(); ++b)
            {
                const auto& block = rack.blocks[b];
                if (block.others != reference.blocks[b].others)
                    ++othersDiffer;

                // What the switching slot added to the mix: its channels 0 and 1 (1/8 and 2/8), or
                // nothing in a block it was not rendered in.
                bool heard = true, silent = true;
                for (int ch = 0; ch < 2; ++ch)
                {
                    for (int i = 0; i < switchBlock; ++i)
                    {
                        float others = 0.0f;
                        for (int s = 0; s < othersCount; ++s)
                            others += block.others[(size_t) ((ch * othersCount + s) * switchBlock + i)];
                        const float added = block.out[(size_t) (ch * switchBlock + i)] - others;
                        heard = heard && std::abs (added - (float) (ch + 1) / 8.0f) < 1.0e-5f;
                        silent = silent && std::abs (added) < 1.0e-5f;
                    }
                }

                const Step* steady = &start;
                bool inChange = false;
                for (size_t k = 0; k < changed.size(); ++k)
                {
                    if (b >= changed[k])
                    {
                        inChange = b < settled[k];
                        steady = &steps[k];
                    }
                }

                if (inChange)
                {
                    ++changing;
                    if (! heard && ! silent)
                        ++unexpected;
                    continue;
                }
                if (steady->heard ? ! heard : ! silent)
                    ++unexpected;
                if (role == Role::instrument && block.switchChannels != (steady->heard ? steady->channels : 2))
                    ++wrongBuffer;
            }
            EXPECT_EQ (unexpected, 0u) << "blocks in which the plug-in was heard when it should not be, or not as itself";
            EXPECT_EQ (wrongBuffer, 0u) << "blocks with the instrument's buffer not sized for its buses";
            EXPECT_EQ (othersDiffer, 0u) << "blocks in which the other slots played otherwise";
            EXPECT_LE (changing, 8u * std::size (steps)) << "blocks taken to follow the plug-in";
        }
    }
}
