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

void UserCurvePresets::load()
{
    presets.clear();
    if (settings == nullptr)
        return;

    // Other instances may have saved presets since this rack opened the file.
    if (! settings->needsToBeSaved())
        settings->reload();

    const auto xml = settings->getXmlValue ("userCurvePresets");
    if (xml == nullptr)
        return;

    for (auto* presetXml : xml->getChildWithTagNameIterator ("PRESET"))
    {
        Preset preset { presetXml->getStringAttribute ("name"), {} };
        for (auto* pointXml : presetXml->getChildWithTagNameIterator ("POINT"))
            preset.points.push_back ({ (float) pointXml->getDoubleAttribute ("t"),
                                       (float) pointXml->getDoubleAttribute ("v"),
                                       (float) pointXml->getDoubleAttribute ("curvature") });

        if (preset.name.isNotEmpty() && ! preset.points.empty())
            presets.push_back (std::move (preset));
    }
}

void UserCurvePresets::store()
{
    if (settings == nullptr)
        return;

    juce::XmlElement xml ("USER_CURVE_PRESETS");
    for (const auto& preset : presets)
    {
        auto* presetXml = xml.createNewChildElement ("PRESET");
        presetXml->setAttribute ("name", preset.name);
        for (const auto& point : preset.points)
        {
            auto* pointXml = presetXml->createNewChildElement ("POINT");
            pointXml->setAttribute ("t", (double) point.t);
            pointXml->setAttribute ("v", (double) point.v);
            pointXml->setAttribute ("curvature", (double) point.curvature);
        }
    }

    // Take in what other instances wrote since (their plug-in list), so that only this key changes;
    // unless this copy still holds values a failed save could not write.
    if (! settings->needsToBeSaved())
        settings->reload();
    settings->setValue ("userCurvePresets", &xml);
    settings->saveIfNeeded();
}

} // namespace tvr
