#include "BreakpointCurve.h"

#include <algorithm>
#include <cmath>

namespace tvr
{

BreakpointCurve::BreakpointCurve()
    : points (defaultPoints.begin(), defaultPoints.end())
{
}

void BreakpointCurve::sanitize (std::vector<Point>& list)
{
    if (list.size() < 2)
        list.assign (defaultPoints.begin(), defaultPoints.end());

    // A field that is not a number (a damaged project can hold "nan") reads as 0, as a field with
    // no number does: the sort and the clamps below only order and bound numbers.
    for (auto& p : list)
        for (auto* field : { &p.t, &p.v, &p.curvature })
            if (std::isnan (*field))
                *field = 0.0f;

    std::stable_sort (list.begin(), list.end(), [] (const Point& a, const Point& b) { return a.t < b.t; });

    if (list.size() > maxPoints)
        list.resize (maxPoints);

    for (auto& p : list)
    {
        p.t = juce::jlimit (0.0f, 1.0f, p.t);
        p.v = juce::jlimit (0.0f, 1.0f, p.v);
        p.curvature = juce::jlimit (-1.0f, 1.0f, p.curvature);
    }

    list.front().t = 0.0f;
    list.back().t = 1.0f;
}

void BreakpointCurve::copyPointsInto (std::vector<Point>& out) const
{
    for (;;)
    {
        size_t needed = 0;
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            needed = points.size();
            if (needed <= out.capacity())
            {
                out.assign (points.begin(), points.end());
                return;
            }
        }
        // The list may change meanwhile; the next round sees its new size.
        out.reserve (needed);
    }
}

juce::String BreakpointCurve::toString() const
{
    std::vector<Point> copy;
    copyPointsInto (copy);

    juce::StringArray parts;
    for (const auto& p : copy)
        parts.add (juce::String ((double) p.t, 5) + ":" + juce::String ((double) p.v, 5) + ":"
                   + juce::String ((double) p.curvature, 5));

    return parts.joinIntoString (",");
}

void BreakpointCurve::fromString (const juce::String& text)
{
    std::vector<Point> list;

    auto read = [] (const juce::String& s)
    {
        auto ptr = s.getCharPointer();
        return (float) juce::CharacterFunctions::readDoubleValue (ptr);
    };

    // Token by token (split at ","), so that a text of any length costs no more than reading its
    // first maxPoints + 1 points.
    for (auto p = text.getCharPointer();;)
    {
        const auto start = p;
        int colons = 0;
        for (; ! p.isEmpty() && *p != ','; ++p)
            if (*p == ':')
                ++colons;

        if (colons == 2)
        {
            const auto fields = juce::StringArray::fromTokens (juce::String (start, p), ":", "");
            list.push_back ({ read (fields[0]), read (fields[1]), read (fields[2]) });
            if (list.size() > maxPoints)
                return;
        }

        if (p.isEmpty())
            break;
        ++p;
    }

    if (list.size() < 2)
        return;

    sanitize (list);

    const juce::SpinLock::ScopedLockType sl (lock);
    points.swap (list);
}

float BreakpointCurve::evaluate (const Point* list, int n, float p) noexcept
{
    if (n < 1)
        return 0.0f;

    if (list[0].t >= p)
        return list[0].v;

    if (p >= list[n - 1].t)
        return list[n - 1].v;

    int k = 1;
    while (list[k].t < p)
        ++k;

    const auto& a = list[k - 1];
    const auto& b = list[k];

    const float d = std::max (b.t - a.t, 1e-6f);
    float f = juce::jlimit (0.0f, 1.0f, (p - a.t) / d);

    if (std::abs (a.curvature) >= 0.001f)
        f = std::pow (f, std::exp2 (-4.0f * a.curvature));

    return a.v + (b.v - a.v) * f;
}

} // namespace tvr
