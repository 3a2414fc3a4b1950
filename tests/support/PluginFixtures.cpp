#include "PluginFixtures.h"

#include "MessageThread.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tvr::test
{

const char* const synthName = "Fixture Synth";
const char* const noBusName = "Fixture No Bus";

namespace
{

juce::PluginDescription firstNamed (const juce::String& file, const juce::String& className)
{
    static std::mutex mutex;
    static std::map<juce::String, juce::Array<juce::PluginDescription>> scanned;

    const std::lock_guard<std::mutex> guard (mutex);

    auto& found = scanned[file];
    if (found.isEmpty())
    {
        found = messageThread().call ([&]
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, file);

            juce::Array<juce::PluginDescription> result;
            for (auto* t : types)
                result.add (*t);
            return result;
        });
    }

    for (const auto& d : found)
        if (className.isEmpty() || d.name == className)
            return d;

    ADD_FAILURE() << "no plug-in named " << className << " in " << file;
    return {};
}

} // namespace

juce::PluginDescription fixture (const juce::String& className)
{
    return firstNamed (TVR_FIXTURES_VST3, className);
}

juce::PluginDescription expressionSynth()
{
    return firstNamed (TVR_EXPRESSION_VST3, {});
}

juce::PluginDescription twoPartSynth()
{
    return firstNamed (TVR_TWO_PART_VST3, {});
}

juce::PluginDescription zamVerb()
{
    return firstNamed ("/usr/lib/vst3/ZamVerb.vst3", {});
}

} // namespace tvr::test
