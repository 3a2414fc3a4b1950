// The built TavroLune.vst3 in a small host of its own, its rack holding the set-up probes: every
// change of the host's set-up (block size, rate, offline flag), made the way a VST3 host makes it
// (deactivate, set up, activate), reaches the hosted probes before their next block.

#include "BundleState.h"
#include "SetupProbe.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using tvr::test::classIn;

namespace
{

struct HostSetup
{
    double rate;
    int block;
    bool offline;
};

constexpr int probeSlots = 2;
constexpr int vstRealtime = 0;
constexpr int vstOffline = 2;

// The plug-in's own state with a rack whose first slots hold the probe synth followed by the probe
// effect.
void loadProbeRack (juce::AudioPluginInstance& plugin)
{
    const auto synth = classIn (TVR_SETUP_PROBE_VST3, "Fixture Setup Probe Synth").createXml()->toString();
    const auto effect = classIn (TVR_SETUP_PROBE_VST3, "Fixture Setup Probe Effect").createXml()->toString();

    tvr::test::setOwnState (plugin, [&] (juce::XmlElement&, juce::XmlElement& rack)
    {
        for (int i = 0; i < probeSlots; ++i)
        {
            auto* slot = rack.createNewChildElement ("SLOT");
            slot->setAttribute ("index", i);
            slot->createNewChildElement ("INSTRUMENT")->setAttribute ("description", synth);
            slot->createNewChildElement ("INSERT")->setAttribute ("description", effect);
        }
    });
}

bool isSetUpFor (const tvr::fixtures::SetupProbeRecord& r, const HostSetup& s)
{
    return r.maxSamplesPerBlock == s.block && r.sampleRate == s.rate
           && r.processMode == (s.offline ? vstOffline : vstRealtime);
}

} // namespace

TEST (BundleSetupChange, EveryChangeOfTheHostsSetUpReachesTheHostedPlugins)
{
    tvr::test::SetupProbe probe;
    ASSERT_TRUE (probe.isOpen());

    const HostSetup setups[] = {
        { 48000.0, 256, false }, { 48000.0, 512, false }, { 48000.0, 256, false }, { 96000.0, 256, false },
        { 44100.0, 128, false }, { 48000.0, 1024, false }, { 48000.0, 1024, true },
    };

    juce::String error;
    auto plugin = juce::VST3PluginFormat().createInstanceFromDescription (classIn (TVR_PLUGIN_BUNDLE),
                                                                         setups[0].rate, setups[0].block, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->enableAllBuses();
    loadProbeRack (*plugin);

    bool first = true;
    for (const auto& setup : setups)
    {
        SCOPED_TRACE (juce::String (setup.block) + " at " + juce::String (setup.rate) + (setup.offline ? " offline" : ""));
        probe.clear();

        plugin->releaseResources();
        plugin->setNonRealtime (setup.offline);
        plugin->setRateAndBufferSizeDetails (setup.rate, setup.block);
        plugin->prepareToPlay (setup.rate, setup.block);

        if (first)
        {
            // The rack loads its plug-ins on the plug-in's own message thread, some time after the
            // state was restored.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            auto allHere = [&]
            {
                const auto records = probe.records();
                return records.size() == 2 * probeSlots
                       && std::all_of (records.begin(), records.end(), [&] (const auto& r) { return isSetUpFor (r, setup); });
            };
            while (! allHere() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        juce::AudioBuffer<float> buffer (2, setup.block);
        juce::MidiBuffer midi;
        for (int b = 0; b < 8; ++b)
        {
            buffer.clear();
            midi.clear();
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            plugin->processBlock (buffer, midi);
        }

        const auto records = probe.records();
        ASSERT_EQ (records.size(), (size_t) (2 * probeSlots));
        for (const auto& r : records)
        {
            SCOPED_TRACE (r.kind == 0 ? "synth" : "effect");
            EXPECT_TRUE (isSetUpFor (r, setup)) << "set up for " << r.maxSamplesPerBlock << " at " << r.sampleRate
                                                << " in mode " << r.processMode;
            EXPECT_EQ (r.overlongBlocks, 0);
            EXPECT_EQ (r.wrongRateBlocks, 0);
            EXPECT_GT (r.blocks, 0);
            if (! first)
            {
                EXPECT_EQ (r.setups, 1);
                EXPECT_EQ (r.activations, 1);
            }
        }
        first = false;
    }

    plugin->releaseResources();
    plugin.reset();
}
