#pragma once

#include "BreakpointCurve.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace tvr
{

// A factory curve preset: a fixed name and breakpoint list.
struct CurvePreset
{
    const char* name;
    std::vector<BreakpointCurve::Point> points;
};

// The eight factory presets, built once on first use; the first equals the default curve.
const std::vector<CurvePreset>& getCurvePresets();

// True when two point lists have the same length and every t, v and curvature differ by less
// than 0.001.
bool pointsMatch (const std::vector<BreakpointCurve::Point>& a, const std::vector<BreakpointCurve::Point>& b);

// One Notes page's copy of the user curve presets, kept in the settings file under
// "userCurvePresets". Message thread only.
class UserCurvePresets
{
public:
    struct Preset
    {
        juce::String name;                          // never empty
        std::vector<BreakpointCurve::Point> points; // never empty
    };

    // Takes the settings file (not owned; it outlives this) and loads the presets from it; null
    // keeps them in memory only.
    explicit UserCurvePresets (juce::PropertiesFile* settingsFile) : settings (settingsFile) { load(); }

    // Reads the presets from the settings file. Presets without a name or points are dropped;
    // points are taken as stored.
    void load();

    // Writes the whole list to the settings file and saves it at once.
    void store();

    juce::PropertiesFile* settings;
    std::vector<Preset> presets;
};

} // namespace tvr
