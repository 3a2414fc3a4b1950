#include "CurvePresets.h"

#include <cmath>

namespace tvr
{

const std::vector<CurvePreset>& getCurvePresets()
{
    static const std::vector<CurvePreset> presets {
        { "Swell & settle", { { 0.0f, 0.3f, 0.0f }, { 0.35f, 1.0f, 0.0f }, { 1.0f, 0.55f, 0.0f } } },
        { "Messa di voce", { { 0.0f, 0.25f, -0.3f }, { 0.5f, 1.0f, -0.3f }, { 1.0f, 0.25f, 0.0f } } },
        { "Crescendo", { { 0.0f, 0.15f, -0.2f }, { 1.0f, 1.0f, 0.0f } } },
        { "Diminuendo", { { 0.0f, 1.0f, -0.2f }, { 1.0f, 0.15f, 0.0f } } },
        { "Attack & sustain", { { 0.0f, 0.2f, 0.5f }, { 0.15f, 0.9f, 0.0f }, { 1.0f, 0.85f, 0.0f } } },
        { "Fade at end", { { 0.0f, 0.8f, 0.0f }, { 0.6f, 0.75f, -0.3f }, { 1.0f, 0.15f, 0.0f } } },
        { "Sforzando", { { 0.0f, 1.0f, 0.0f }, { 0.15f, 0.4f, -0.2f }, { 1.0f, 0.9f, 0.0f } } },
        { "Flat", { { 0.0f, 1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } } },
    };
    return presets;
}

bool pointsMatch (const std::vector<BreakpointCurve::Point>& a, const std::vector<BreakpointCurve::Point>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs (a[i].t - b[i].t) >= 0.001f || std::abs (a[i].v - b[i].v) >= 0.001f
            || std::abs (a[i].curvature - b[i].curvature) >= 0.001f)
            return false;

    return true;
}

namespace
{

constexpr const char* presetsKey = "userCurvePresets";

std::vector<BreakpointCurve::Point> pointsOf (const juce::XmlElement& presetXml)
{
    std::vector<BreakpointCurve::Point> points;
    for (auto* pointXml : presetXml.getChildWithTagNameIterator ("POINT"))
        points.push_back ({ (float) pointXml->getDoubleAttribute ("t"), (float) pointXml->getDoubleAttribute ("v"),
                            (float) pointXml->getDoubleAttribute ("curvature") });
    return points;
}

void setPoints (juce::XmlElement& presetXml, const std::vector<BreakpointCurve::Point>& points)
{
    presetXml.deleteAllChildElements();
    for (const auto& point : points)
    {
        auto* pointXml = presetXml.createNewChildElement ("POINT");
        pointXml->setAttribute ("t", (double) point.t);
        pointXml->setAttribute ("v", (double) point.v);
        pointXml->setAttribute ("curvature", (double) point.curvature);
    }
}

// The stored element of a preset the page shows: the first of its name and points, else the
// first of its name.
juce::XmlElement* storedPreset (juce::XmlElement* xml, const UserCurvePresets::Preset& preset)
{
    if (xml == nullptr)
        return nullptr;

    juce::XmlElement* sameName = nullptr;
    for (auto* presetXml : xml->getChildWithTagNameIterator ("PRESET"))
    {
        if (presetXml->getStringAttribute ("name") != preset.name)
            continue;
        if (pointsMatch (pointsOf (*presetXml), preset.points))
            return presetXml;
        if (sameName == nullptr)
            sameName = presetXml;
    }
    return sameName;
}

std::vector<UserCurvePresets::Preset> presetsOf (const juce::XmlElement* xml)
{
    std::vector<UserCurvePresets::Preset> presets;
    if (xml == nullptr)
        return presets;

    for (auto* presetXml : xml->getChildWithTagNameIterator ("PRESET"))
    {
        UserCurvePresets::Preset preset { presetXml->getStringAttribute ("name"), pointsOf (*presetXml) };
        if (preset.name.isNotEmpty() && ! preset.points.empty())
            presets.push_back (std::move (preset));
    }
    return presets;
}

} // namespace

void UserCurvePresets::load()
{
    settings.read();
    presets = presetsOf (settings.getXmlValue (presetsKey).get());
}

void UserCurvePresets::save (const juce::String& name, std::vector<BreakpointCurve::Point> points)
{
    presets = presetsOf (settings.updateXml (presetsKey, [name, points] (std::unique_ptr<juce::XmlElement>& xml)
    {
        if (xml == nullptr)
            xml = std::make_unique<juce::XmlElement> ("USER_CURVE_PRESETS");

        for (auto* presetXml : xml->getChildWithTagNameIterator ("PRESET"))
        {
            if (presetXml->getStringAttribute ("name").equalsIgnoreCase (name))
            {
                setPoints (*presetXml, points);
                return;
            }
        }

        auto* presetXml = xml->createNewChildElement ("PRESET");
        presetXml->setAttribute ("name", name);
        setPoints (*presetXml, points);
    }).get());
}

void UserCurvePresets::rename (const Preset& preset, const juce::String& newName)
{
    presets = presetsOf (settings.updateXml (presetsKey, [preset, newName] (std::unique_ptr<juce::XmlElement>& xml)
    {
        if (auto* presetXml = storedPreset (xml.get(), preset))
            presetXml->setAttribute ("name", newName);
    }).get());
}

void UserCurvePresets::remove (const Preset& preset)
{
    presets = presetsOf (settings.updateXml (presetsKey, [preset] (std::unique_ptr<juce::XmlElement>& xml)
    {
        if (auto* presetXml = storedPreset (xml.get(), preset))
            xml->removeChildElement (presetXml, true);
    }).get());
}

} // namespace tvr
