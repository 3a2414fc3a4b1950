// tvr_rack_state IN LAYOUT OUT: test tool for the end-to-end tests in real hosts. Reads a TavroLune
// project-state block (what the processor's getStateInformation writes) from IN, applies it
// without its rack to a real TavroLuneProcessor, loads the rack that LAYOUT describes into it, sets
// the hosted plug-ins' parameters and the lane curves, and writes the processor's new state block
// to OUT.
//
// LAYOUT is JSON:
//   { "slots": [ { "index": 0,
//                  "instrument": { "file": "/path/A.vst3", "name": "Class name", "parameters": { "Level": 0.8 } },
//                  "insert": { "file": "/path/B.vst3" } } ],
//     "curves": { "0": "0.00000:0.20000:0.00000,1.00000:0.80000:0.00000" } }
// A plug-in without "name" is the first class of its file; parameter values are normalised.
//
// tvr_rack_state --known-plugins BUNDLE...: adds every class of the bundles to the plug-in list
// that a rack keeps in the settings file of the current HOME, as a scan would.
//
// Errors go to stderr with exit code 1.

#include "TavroLuneProcessor.h"

#include <cstdlib>
#include <iostream>
#include <memory>

namespace
{

constexpr int timeLimitMs = 60000;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 1024;

struct PlacedPlugin
{
    int slot = 0;
    InstrumentRack::PluginRole role = InstrumentRack::PluginRole::instrument;
    juce::PluginDescription description;
    juce::var parameters;
};

// Ends the process at once: the rack's worker threads and plug-ins are left to the system.
[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "tvr_rack_state: " << message << std::endl;
    std::_Exit (1);
}

juce::PluginDescription findPlugin (const juce::var& layout)
{
    const auto file = layout["file"].toString();
    const auto name = layout["name"].toString();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, file);

    for (auto* type : types)
        if (name.isEmpty() || type->name == name)
            return *type;

    fail ("no plug-in " + (name.isEmpty() ? juce::String ("at all") : "named " + name) + " in " + file);
}

std::vector<PlacedPlugin> readRack (const juce::var& layout)
{
    std::vector<PlacedPlugin> placed;

    if (const auto* slots = layout["slots"].getArray())
    {
        for (const auto& slot : *slots)
        {
            const int index = slot["index"];
            if (! juce::isPositiveAndBelow (index, InstrumentRack::numSlots))
                fail ("slot index " + juce::String (index) + " is out of range");

            for (auto [key, role] : { std::pair { "instrument", InstrumentRack::PluginRole::instrument },
                                      std::pair { "insert", InstrumentRack::PluginRole::insert } })
                if (const auto& plugin = slot[key]; plugin.isObject())
                    placed.push_back ({ index, role, findPlugin (plugin), plugin["parameters"] });
        }
    }

    return placed;
}

juce::AudioPluginInstance* instanceAt (TavroLuneProcessor& processor, const PlacedPlugin& plugin)
{
    auto& slot = processor.rack.slots[(size_t) plugin.slot];
    return plugin.role == InstrumentRack::PluginRole::instrument ? slot.instrument.get() : slot.insert.get();
}

void setParameters (juce::AudioPluginInstance& instance, const juce::var& values)
{
    auto* object = values.getDynamicObject();
    if (object == nullptr)
        return;

    for (const auto& property : object->getProperties())
    {
        juce::AudioProcessorParameter* found = nullptr;
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (256) == property.name.toString())
                found = parameter;

        if (found == nullptr)
            fail (instance.getName() + " has no parameter " + property.name.toString());

        found->setValueNotifyingHost ((float) (double) property.value);
    }
}

void setCurves (TavroLuneProcessor& processor, const juce::var& curves)
{
    auto* object = curves.getDynamicObject();
    if (object == nullptr)
        return;

    for (const auto& property : object->getProperties())
    {
        const int lane = property.name.toString().getIntValue();
        if (! juce::isPositiveAndBelow (lane, (int) processor.laneCurves.size()))
            fail ("lane " + property.name.toString() + " is out of range");

        processor.laneCurves[(size_t) lane].fromString (property.value.toString());
    }
}

// Runs on the message thread: the rack creates its plug-ins there, asynchronously.
class RackStateJob
{
public:
    RackStateJob (juce::MemoryBlock inputState, juce::var rackLayout, juce::File outputFile)
        : layout (std::move (rackLayout)), output (std::move (outputFile))
    {
        // Prepared as the test sessions run, so that the hosted plug-ins come up at that rate.
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        applyWithoutRack (inputState);

        placed = readRack (layout);
        pending = (int) placed.size();

        for (const auto& plugin : placed)
        {
            processor.rack.loadPluginAttempt (plugin.slot, plugin.role, plugin.description,
                                              [this, name = plugin.description.name] (const juce::String& error)
                                              {
                                                  if (error.isNotEmpty())
                                                      fail ("loading " + name + ": " + error);
                                                  if (--pending == 0)
                                                      finish();
                                              },
                                              1);
        }

        if (pending == 0)
            finish();
    }

    bool isDone() const noexcept { return done; }

private:
    // The rack comes from the layout alone: plug-ins that IN hosts would load as well and race with it.
    void applyWithoutRack (const juce::MemoryBlock& inputState)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (inputState.getData(), (int) inputState.getSize());
        if (xml == nullptr)
            fail ("the input is not a TavroLune state");

        for (const char* type : { "RACK", "HOSTED" })
            while (auto* child = xml->getChildByName (type))
                xml->removeChildElement (child, true);

        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    void finish()
    {
        for (const auto& plugin : placed)
        {
            auto* instance = instanceAt (processor, plugin);
            if (instance == nullptr)
                fail (plugin.description.name + " is not in its place after loading");
            setParameters (*instance, plugin.parameters);
        }

        setCurves (processor, layout["curves"]);

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        if (! output.replaceWithData (state.getData(), state.getSize()))
            fail ("cannot write " + output.getFullPathName());

        done = true;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    TavroLuneProcessor processor;
    juce::var layout;
    juce::File output;
    std::vector<PlacedPlugin> placed;
    int pending = 0;
    bool done = false;
};

// On this thread, the message thread: the rack saves its list once the change is delivered.
int addKnownPlugins (const juce::StringArray& bundles)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    InstrumentRack rack;
    int added = 0;

    for (const auto& bundle : bundles)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle);
        if (types.isEmpty())
            fail ("no plug-in in " + bundle);

        for (auto* type : types)
            added += rack.knownPlugins.addType (*type) ? 1 : 0;
    }

    rack.knownPlugins.dispatchPendingMessages();
    std::cout << added << " plug-ins added" << std::endl;
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc >= 3 && juce::String (argv[1]) == "--known-plugins")
        return addKnownPlugins (juce::StringArray (argv + 2, argc - 2));

    if (argc != 4)
    {
        std::cerr << "usage: tvr_rack_state IN LAYOUT OUT | tvr_rack_state --known-plugins BUNDLE...\n";
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto inputFile = cwd.getChildFile (argv[1]);
    const auto layoutFile = cwd.getChildFile (argv[2]);
    const auto outputFile = cwd.getChildFile (argv[3]);

    juce::MemoryBlock input;
    if (! inputFile.loadFileAsData (input))
        fail ("cannot read " + inputFile.getFullPathName());

    juce::var layout;
    if (const auto parsed = juce::JSON::parse (layoutFile.loadFileAsString(), layout); parsed.failed())
        fail (layoutFile.getFullPathName() + ": " + parsed.getErrorMessage());

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<RackStateJob> job;

    juce::MessageManager::callAsync ([&] { job = std::make_unique<RackStateJob> (input, layout, outputFile); });
    juce::Timer::callAfterDelay (timeLimitMs, [] { fail ("the rack did not load in time"); });

    juce::MessageManager::getInstance()->runDispatchLoop();

    const bool done = job != nullptr && job->isDone();
    job.reset();
    return done ? 0 : 1;
}
