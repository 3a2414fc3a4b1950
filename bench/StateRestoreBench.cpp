// How long restoring a project block takes, for a good block and for the damaged and hostile ones
// that the framework's readers have choked on: deep nesting, entity-heavy and attribute-heavy
// blocks, a curve of a million points, and hosted plug-in states with absurd inner byte counts,
// cut-off text or deep nesting. Each iteration restores into a new processor and, where the block
// names a plug-in, waits until the rack has loaded it and applied (or refused) its state. For the
// peak memory of one case, run it alone under /usr/bin/time -v with --benchmark_filter.

#include "MessageThread.h"
#include "StateBlocks.h"
#include "TavroLuneProcessor.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

using tvr::test::binaryXmlOf;
using tvr::test::nested;
using tvr::test::repeat;

namespace
{

std::unique_ptr<tvr::test::MessageThread> messages;

juce::PluginDescription fixtureSynth()
{
    return messages->call ([]
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, TVR_FIXTURES_VST3);
        for (auto* t : types)
            if (t->name == "Fixture Synth")
                return *t;
        return juce::PluginDescription();
    });
}

// A project with a parameter, a curve and the fixture synth in slot 0 with the given state text
// (its own saved state when none is given), as single-line XML text.
std::string projectText (const juce::String& slot0State = {})
{
    juce::String state = slot0State;
    if (state.isEmpty())
    {
        state = messages->call ([]
        {
            juce::VST3PluginFormat format;
            juce::String error;
            auto instance = format.createInstanceFromDescription (fixtureSynth(), 48000.0, 256, error);
            juce::MemoryBlock block;
            if (instance != nullptr)
                instance->getStateInformation (block);
            return block.toBase64Encoding();
        });
    }

    juce::XmlElement root ("PARAMS");
    auto* param = root.createNewChildElement ("PARAM");
    param->setAttribute ("id", "threshold");
    param->setAttribute ("value", 1234.0);
    root.createNewChildElement ("CURVES")->setAttribute ("lane0", "0:0.9:0,1:0.9:0");
    auto* slot = root.createNewChildElement ("RACK")->createNewChildElement ("SLOT");
    slot->setAttribute ("index", 0);
    auto* place = slot->createNewChildElement ("INSTRUMENT");
    place->setAttribute ("description", fixtureSynth().createXml()->toString());
    place->setAttribute ("state", state);
    return root.toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

std::string withRootContent (const std::string& attributes, const std::string& children = {})
{
    auto text = projectText();
    text.replace (text.find ("<PARAMS>"), 8, "<PARAMS" + attributes + ">" + children);
    return text;
}

juce::String hostedState (const std::string& inner)
{
    return binaryXmlOf ("<VST3PluginState>" + inner + "</VST3PluginState>").toBase64Encoding();
}

void restore (benchmark::State& state, const std::function<juce::MemoryBlock()>& make, bool loadsAPlugin)
{
    const auto block = make();

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = messages->call ([] { return std::make_unique<TavroLuneProcessor>(); });
        state.ResumeTiming();

        messages->call ([&] { processor->setStateInformation (block.getData(), (int) block.getSize()); });
        if (loadsAPlugin)
            messages->waitUntil ([&] { return processor->rack.slots[0].instrument != nullptr; });

        state.PauseTiming();
        messages->call ([&] { processor.reset(); });
        state.ResumeTiming();
    }

    state.counters["blockMB"] = (double) block.getSize() / 1.0e6;
}

void registerCases()
{
    const auto add = [] (const char* name, std::function<juce::MemoryBlock()> make, bool loadsAPlugin)
    {
        benchmark::RegisterBenchmark (name, [make, loadsAPlugin] (benchmark::State& s) { restore (s, make, loadsAPlugin); })
            ->Unit (benchmark::kMillisecond)
            ->Iterations (3);
    };

    add ("restore/good", [] { return binaryXmlOf (projectText()); }, true);

    // Nested hosted states.
    add ("restore/innerCountMinus1", [] { return binaryXmlOf (projectText (hostedState ("<IComponent>-1.</IComponent>"))); }, true);
    add ("restore/innerCount2000000000", [] { return binaryXmlOf (projectText (hostedState ("<IComponent>2000000000.</IComponent>"))); }, true);
    add ("restore/innerLeadByteAtEnd", [] { return binaryXmlOf (projectText (binaryXmlOf ("<VST3PluginState>x\xf4").toBase64Encoding())); }, true);
    add ("restore/inner40000Levels", [] { return binaryXmlOf (projectText (hostedState (nested (40000)))); }, true);

    // Deep nesting and quadratic inputs in the project block.
    add ("restore/20000Levels", [] { return binaryXmlOf (withRootContent ({}, nested (20000))); }, false);
    add ("restore/40000Levels", [] { return binaryXmlOf (withRootContent ({}, nested (40000))); }, false);
    add ("restore/400000Entities", [] { return binaryXmlOf (withRootContent (" junk=\"" + repeat ("&amp;", 400000) + "\"")); }, false);
    for (const int count : { 40000, 200000 })
    {
        add (count == 40000 ? "restore/40000UnknownAttributes" : "restore/200000UnknownAttributes", [count]
        {
            std::string attributes;
            for (int i = 0; i < count; ++i)
                attributes += " u" + std::to_string (i) + "=\"1\"";
            return binaryXmlOf (withRootContent (attributes));
        }, false);
    }
    add ("restore/1000000CurvePoints", []
    {
        auto text = projectText();
        text.replace (text.find ("0:0.9:0,1:0.9:0"), 15, repeat ("0.50000:0.50000:0.00000,", 1000000));
        return binaryXmlOf (text);
    }, true);
}

} // namespace

int main (int argc, char** argv)
{
    messages = std::make_unique<tvr::test::MessageThread>();
    registerCases();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    messages.reset();
    return 0;
}
