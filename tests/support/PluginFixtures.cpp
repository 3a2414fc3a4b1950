#include "PluginFixtures.h"

#include "MessageThread.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace tvr::test
{

const char* const synthName = "Fixture Synth";
const char* const noBusName = "Fixture No Bus";

namespace
{

juce::Array<juce::PluginDescription> allIn (const juce::String& file)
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
    return found;
}

juce::PluginDescription firstNamed (const juce::String& file, const juce::String& className)
{
    for (const auto& d : allIn (file))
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

juce::Array<juce::PluginDescription> allFixtures()
{
    return allIn (TVR_FIXTURES_VST3);
}

juce::PluginDescription expressionSynth()
{
    return firstNamed (TVR_EXPRESSION_VST3, {});
}

juce::PluginDescription twoPartSynth()
{
    return firstNamed (TVR_TWO_PART_VST3, {});
}

juce::PluginDescription hiddenParametersSynth()
{
    return firstNamed (TVR_HIDDEN_PARAMETERS_VST3, "Fixture Hidden Parameters");
}

juce::PluginDescription twoPartHiddenParametersSynth()
{
    return firstNamed (TVR_HIDDEN_PARAMETERS_VST3, "Fixture Two-Part Hidden Parameters");
}

juce::PluginDescription setupProbeSynth()
{
    return firstNamed (TVR_SETUP_PROBE_VST3, "Fixture Setup Probe Synth");
}

juce::PluginDescription setupProbeEffect()
{
    return firstNamed (TVR_SETUP_PROBE_VST3, "Fixture Setup Probe Effect");
}

juce::PluginDescription busSwitchSynth()
{
    return firstNamed (TVR_SETUP_PROBE_VST3, "Fixture Bus Switch Synth");
}

juce::PluginDescription busSwitchEffect()
{
    return firstNamed (TVR_SETUP_PROBE_VST3, "Fixture Bus Switch Effect");
}

namespace
{
// A module of Debian's zam-plugins, kept mapped until the process ends, so that a sanitizer's leak
// report from inside it at exit names the module (and its suppression, scripts/sanitizers, applies).
juce::PluginDescription zamPlugin (const char* name)
{
    const juce::String bundle = juce::String ("/usr/lib/vst3/") + name + ".vst3";
    const auto binary = bundle + "/Contents/x86_64-linux/" + name + ".so";
    juce::ignoreUnused (dlopen (binary.toRawUTF8(), RTLD_NOW | RTLD_NODELETE));
    return firstNamed (bundle, {});
}
} // namespace

juce::PluginDescription zamVerb()
{
    return zamPlugin ("ZamVerb");
}

juce::PluginDescription zamComp()
{
    return zamPlugin ("ZamComp");
}

} // namespace tvr::test
