#pragma once

// Settings files laid out as the framework writes them, with room for what damaged and hostile
// ones hold, for the settings file tests and benchmarks.

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

namespace tvr::test
{

inline std::string pluginText (int i)
{
    juce::PluginDescription d;
    d.name = "Plug " + juce::String (i);
    d.pluginFormatName = "VST3";
    d.category = "Instrument|Synth";
    d.manufacturerName = "Maker";
    d.version = "1.0";
    d.fileOrIdentifier = "/plugins/P" + juce::String (i) + ".vst3";
    d.uniqueId = i + 1;
    d.isInstrument = true;
    d.numOutputChannels = 2;
    return "      " + d.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString() + "\r\n";
}

// name holds raw bytes, so a test can put in what a Latin-1 tool writes.
inline std::string presetText (const std::string& name)
{
    return "      <PRESET name=\"" + name + "\">\r\n        <POINT t=\"0.0\" v=\"0.5\" curvature=\"0.0\"/>\r\n"
           "        <POINT t=\"1.0\" v=\"0.25\" curvature=\"0.0\"/>\r\n      </PRESET>\r\n";
}

struct Content
{
    int plugins = 0;
    std::vector<std::string> presets;
    std::string between; // raw text between the plug-in list and the presets
    std::string dtd;
    std::string insidePreset; // raw text inside the first preset
};

inline Content content (int plugins, std::vector<std::string> presets)
{
    Content c;
    c.plugins = plugins;
    c.presets = std::move (presets);
    return c;
}

// A settings file laid out as the framework writes one.
inline std::string fileText (const Content& c)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + c.dtd + "\r\n<PROPERTIES>\r\n";
    text += "  <VALUE name=\"pluginList\">\r\n    <KNOWNPLUGINS>\r\n";
    for (int i = 0; i < c.plugins; ++i)
        text += pluginText (i);
    text += "    </KNOWNPLUGINS>\r\n  </VALUE>\r\n" + c.between;
    text += "  <VALUE name=\"userCurvePresets\">\r\n    <USER_CURVE_PRESETS>\r\n";
    for (size_t i = 0; i < c.presets.size(); ++i)
    {
        auto preset = presetText (c.presets[i]);
        if (i == 0 && ! c.insidePreset.empty())
            preset.insert (preset.find ("<POINT"), c.insidePreset);
        text += preset;
    }
    return text + "    </USER_CURVE_PRESETS>\r\n  </VALUE>\r\n</PROPERTIES>\r\n";
}

// A plug-in list of about the given size, after one preset.
inline std::string pluginListOfSize (size_t bytes)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n"
                       "  <VALUE name=\"userCurvePresets\">\r\n    <USER_CURVE_PRESETS>\r\n"
                       + presetText ("Warm") + "    </USER_CURVE_PRESETS>\r\n  </VALUE>\r\n"
                       + "  <VALUE name=\"pluginList\">\r\n    <KNOWNPLUGINS>\r\n";
    for (int i = 0; text.size() < bytes; ++i)
        text += pluginText (i);
    return text + "    </KNOWNPLUGINS>\r\n  </VALUE>\r\n</PROPERTIES>\r\n";
}

// A settings file with a scan path of the given number of 100-byte runs, each ending in "&amp;".
inline std::string entitiesInOneAttribute (int count)
{
    auto c = content (3, { "Warm", "Bright" });
    c.between = "  <VALUE name=\"lastPluginScanPath_VST3\" val=\"";
    for (int i = 0; i < count; ++i)
        c.between += std::string (95, 'x') + "&amp;";
    c.between += "\"/>\r\n";
    return fileText (c);
}

// A settings file with a value of the given number of bare '&' (no entity at all) between the
// plug-in list and the presets: damaged, so it is salvaged.
inline std::string bareAmpersands (size_t count)
{
    auto c = content (3, { "Warm", "Bright" });
    c.between = "  <VALUE name=\"lastPluginScanPath_VST3\">" + std::string (count, '&') + "</VALUE>\r\n";
    return fileText (c);
}

} // namespace tvr::test
