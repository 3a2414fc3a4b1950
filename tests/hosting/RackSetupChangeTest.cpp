// A change of the host's rate, block size or offline flag reaches every hosted VST3 instance as a
// new set-up before any block of the new kind, and a repeated prepare with nothing changed leaves
// the instances as they were. Seen from inside the plug-ins: the set-up probes of
// TvrSetupProbe.vst3 record every ProcessSetup and every block that does not fit it.

#include "InstrumentRack.h"
#include "MessageThread.h"
#include "PluginFixtures.h"
#include "SetupProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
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
