#pragma once

#include "BreakpointCurve.h"
#include "SettingsFile.h"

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

// One Notes page's view of the user curve presets, kept in the settings file under
// "userCurvePresets", which every instance shares. Each change is made on what the file holds at
// that moment, so it keeps what other instances saved meanwhile, and the view then shows the
// file's list. Message thread only.
class UserCurvePresets
{
public:
    struct Preset
    {
        juce::String name;                          // never empty
        std::vector<BreakpointCurve::Point> points; // never empty
    };

    // Takes the settings file (not owned; it outlives this) and loads the presets from it.
    explicit UserCurvePresets (SettingsFile& settingsFile) : settings (settingsFile) { load(); }

    // Reads the presets from the settings file as it is now. Presets without a name or points are
    // dropped; points are taken as stored.
    void load();

    // Gives the first preset whose name equals name, ignoring case, these points (it keeps its
    // stored name and place), or appends a new one.
    void save (const juce::String& name, std::vector<BreakpointCurve::Point> points);

    // Renames or deletes the stored preset that preset shows: the first of its name and points, or
    // else the first of its name; nothing when another instance deleted it meanwhile.
    void rename (const Preset& preset, const juce::String& newName);
    void remove (const Preset& preset);

    SettingsFile& settings;
    std::vector<Preset> presets;
};

} // namespace tvr
