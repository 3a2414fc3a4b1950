#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace tvr
{

// A lane's shape across one long note: breakpoints (position, value, curvature of the segment
// that starts there). The audio thread reads `points` under `lock`; the message thread builds a
// new list, sanitizes it, and only then takes `lock` to move it in.
class BreakpointCurve
{
public:
    struct Point
    {
        float t = 0.0f;         // position along the note, 0..1
        float v = 0.0f;         // value, 0..1
        float curvature = 0.0f; // -1..1, 0 is a straight segment
    };

    static inline const std::array<Point, 3> defaultPoints {
        { { 0.0f, 0.3f, 0.0f }, { 0.35f, 1.0f, 0.0f }, { 1.0f, 0.55f, 0.0f } }
    };

    // The most points a curve holds, far above what anyone draws by hand. Lists longer than the
    // engine's per-note copy are evaluated in place under the lock, in time linear in their
    // length, so this bound is what keeps a block within its budget whatever a project holds.
    static constexpr size_t maxPoints = 4096;

    BreakpointCurve();

    // Cleans a list that is not shared yet: at least two points, fields that are not a number
    // read as 0, sorted by t (stable), at most maxPoints (the first ones after sorting),
    // everything clamped, ends pinned to t = 0 and t = 1.
    static void sanitize (std::vector<Point>& list);

    // Copies the points into out. The lock covers only a copy into room already there: when out
    // is too small it grows first, outside the lock. Not for the audio thread (it may allocate).
    void copyPointsInto (std::vector<Point>& out) const;

    // "t:v:curvature" per point with five decimals, points joined by ",".
    juce::String toString() const;

    // Replaces the points from the text form; keeps them when fewer than two points are usable or
    // more than maxPoints (it stops reading there).
    void fromString (const juce::String& text);

    // The value at position p of n points, the one rule shared by the engine and the editor.
    // Real-time safe.
    static float evaluate (const Point* list, int n, float p) noexcept;

    mutable juce::SpinLock lock;
    std::vector<Point> points;

    JUCE_DECLARE_NON_COPYABLE (BreakpointCurve)
};

} // namespace tvr
