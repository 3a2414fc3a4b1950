// A plug-in instance in a process of its own that saves user curve presets or adds plug-ins to its
// known-plug-in list, for the settings file tests that start several at once:
//   tvr_settings_writer presets|plugins COUNT PREFIX GOFILE
// Once its instance is made it creates GOFILE with the extension PREFIX, then waits for GOFILE and
// makes COUNT saves, named PREFIX0, PREFIX1, ... (plug-ins as /plugins/PREFIXn.vst3).

#include "CurvePresets.h"
#include "TavroLuneProcessor.h"

int main (int argc, char** argv)
{
    if (argc != 5)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String mode (argv[1]);
    const int count = juce::String (argv[2]).getIntValue();
    const juce::String prefix (argv[3]);
    const juce::File go (argv[4]);

    TavroLuneProcessor processor;
    tvr::UserCurvePresets presets (*processor.rack.settings);
    go.withFileExtension (prefix).create();

    while (! go.exists())
        juce::Thread::sleep (1);

    for (int i = 0; i < count; ++i)
    {
        if (mode == "presets")
        {
            presets.save (prefix + juce::String (i), { { 0.0f, 0.5f, 0.0f }, { 1.0f, 0.25f, 0.0f } });
        }
        else
        {
            juce::PluginDescription d;
            d.name = prefix + juce::String (i);
            d.pluginFormatName = "VST3";
            d.fileOrIdentifier = "/plugins/" + d.name + ".vst3";
            processor.rack.knownPlugins.addType (d);
            processor.rack.knownPlugins.dispatchPendingMessages(); // the rack writes the list now
        }
    }
    return 0;
}
