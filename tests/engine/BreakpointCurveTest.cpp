/*
 * Checks how a curve's point list is cleaned, parsed from text, written back and evaluated. Most
 * tests take one of two routes: a raw list goes straight through sanitize(), or text goes through
 * fromString() and the installed points are read back. The two differ on short input, since
 * sanitize() falls back to the default list while fromString() leaves the curve as it was.
 * Evaluation is tested on plain arrays that are already sorted and pinned to 0 and 1, so it needs
 * no curve object.
 */
#include "BreakpointCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tvr::BreakpointCurve;
using Point = BreakpointCurve::Point;
using Points = std::vector<Point>;

namespace
{

// Compares exactly, order included. A not-a-number field differs even from itself, so one that
// survives cleaning makes the lists unequal.
bool sameList (const Points& a, const Points& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].t != b[i].t || a[i].v != b[i].v || a[i].curvature != b[i].curvature)
            return false;
    return true;
}

Points defaults()
{
    return { BreakpointCurve::defaultPoints.begin(), BreakpointCurve::defaultPoints.end() };
}

Points pointsOf (const BreakpointCurve& c)
{
    // The returned copy is made before the lock is released, so callers can compare it without
    // holding the lock.
    const juce::SpinLock::ScopedLockType sl (c.lock);
    return c.points;
}

} // namespace

TEST (BreakpointCurve, NewCurveHoldsTheDefaultList)
{
    BreakpointCurve c;
    EXPECT_TRUE (sameList (pointsOf (c), defaults()));
    EXPECT_EQ (c.toString(), "0.00000:0.30000:0.00000,0.35000:1.00000:0.00000,1.00000:0.55000:0.00000");
}

TEST (BreakpointCurve, SanitizeCleansEveryList)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        Points in, expected;
    };

    // Pinning changes only t: in the second list 0.2 sorts to the front and becomes 0, keeping its
    // v of 1. Not-a-number must become 0 before the sort, which is why that point ends up first,
    // ahead of 0.2.
    const Case cases[] = {
        { "empty list", {}, defaults() },
        { "single point", { { 0.5f, 0.5f, 0.5f } }, defaults() },
        { "sorted, ends pinned", { { 1, 0, 0 }, { 0.2f, 1, 0 } }, { { 0, 1, 0 }, { 1, 0, 0 } } },
        { "values clamped", { { -3, 2, 5 }, { 0.5f, -1, -3 }, { 7, 0.5f, 0 } },
          { { 0, 1, 1 }, { 0.5f, 0, -1 }, { 1, 0.5f, 0 } } },
        { "equal t keeps input order", { { 1, 1, 0 }, { 0.5f, 0.8f, 0 }, { 0.5f, 0.2f, 0 }, { 0, 0, 0 } },
          { { 0, 0, 0 }, { 0.5f, 0.8f, 0 }, { 0.5f, 0.2f, 0 }, { 1, 1, 0 } } },
        { "not-a-number fields read as 0, then sort",
          { { 0.8f, 1, 0 }, { nan, 0.5f, nan }, { 0.2f, 0.3f, 0 }, { 1, nan, 0 } },
          { { 0, 0.5f, 0 }, { 0.2f, 0.3f, 0 }, { 0.8f, 1, 0 }, { 1, 0, 0 } } },
    };

    for (const auto& c : cases)
    {
        auto list = c.in;
        BreakpointCurve::sanitize (list);
        EXPECT_TRUE (sameList (list, c.expected)) << c.what;
    }
}

TEST (BreakpointCurve, FromStringInstallsCleanedPoints)
{
    struct Case
    {
        const char* text;
        Points expected;
    };

    // A token needs exactly three fields to give a point, so "0.5:1:0:9" and empty tokens are
    // skipped. Unreadable numbers such as "x" count as 0 rather than dropping the point.
    const Case cases[] = {
        { "1:0:0,0:1:0", { { 0, 1, 0 }, { 1, 0, 0 } } },
        { "0.2:2:5,0.8:-1:-3", { { 0, 1, 1 }, { 1, 0, -1 } } },
        { "x:y:z,1:1:0", { { 0, 0, 0 }, { 1, 1, 0 } } },
        { "0:0:0,1:1:0,", { { 0, 0, 0 }, { 1, 1, 0 } } },
        { "0:0:0,,1:1:0", { { 0, 0, 0 }, { 1, 1, 0 } } },
        { " 0:0.25:0, 1: 0.75 :0.5", { { 0, 0.25f, 0 }, { 1, 0.75f, 0.5f } } },
        { "0:0:0,0.5:1:0:9,1:1:0", { { 0, 0, 0 }, { 1, 1, 0 } } },
        { "0:0.5:0,nan:nan:nan,1:1:0", { { 0, 0.5f, 0 }, { 0, 0, 0 }, { 1, 1, 0 } } },
    };

    for (const auto& c : cases)
    {
        BreakpointCurve curve;
        curve.fromString (c.text);
        EXPECT_TRUE (sameList (pointsOf (curve), c.expected)) << c.text;
    }
}

TEST (BreakpointCurve, FromStringWithFewerThanTwoUsablePointsKeepsTheCurve)
{
    for (const char* text : { "", "0.5:0.5:0", "0.5:0.5,0.7:0.1", ",,", "1:2:3:4,5:6" })
    {
        BreakpointCurve curve;
        // Starts from a list other than the default one, so a fall back to the defaults would show
        // up as a change.
        curve.fromString ("0:0.1:0,1:0.9:0");
        const auto before = pointsOf (curve);
        curve.fromString (text);
        EXPECT_TRUE (sameList (pointsOf (curve), before)) << '"' << text << '"';
    }
}

TEST (BreakpointCurve, ACurveHoldsAtMostMaxPoints)
{
    // Builds n points evenly spaced from 0 to 1; n must be at least 2, as the step divides by n -
    // 1.
    auto textOf = [] (size_t n)
    {
        juce::StringArray parts;
        for (size_t i = 0; i < n; ++i)
            parts.add (juce::String ((double) i / (double) (n - 1), 5) + ":0.5:0");
        return parts.joinIntoString (",");
    };

    BreakpointCurve curve;
    curve.fromString (textOf (BreakpointCurve::maxPoints));
    EXPECT_EQ (curve.points.size(), BreakpointCurve::maxPoints);

    // One more, or a million more, is not a curve any writer made: the curve is kept.
    curve.fromString ("0:0.1:0,1:0.9:0");
    const auto before = pointsOf (curve);
    for (const size_t n : { BreakpointCurve::maxPoints + 1, (size_t) 1000000 })
    {
        curve.fromString (textOf (n));
        EXPECT_TRUE (sameList (pointsOf (curve), before)) << n;
    }
    // Tokens that give no point do not count.
    curve.fromString (textOf (BreakpointCurve::maxPoints) + "," + juce::String::repeatedString ("x,", 10000));
    // Each extra "x" has a single field, so the 10000 of them neither add points nor push the list
    // over the limit.
    EXPECT_EQ (curve.points.size(), BreakpointCurve::maxPoints);

    // Any other writer's list is cut to the first maxPoints after sorting, its end pinned.
    Points list;
    // Positions fall as i grows, so sorting reverses the list and the cut drops the ten largest, i
    // = 0 to 9. The last one kept, i = 10 at 0.999, is then pinned to 1.
    for (size_t i = 0; i < BreakpointCurve::maxPoints + 10; ++i)
        list.push_back ({ 1.0f - (float) i / 10000.0f, 0.5f, 0.0f });
    BreakpointCurve::sanitize (list);
    ASSERT_EQ (list.size(), BreakpointCurve::maxPoints);
    EXPECT_EQ (list.front().t, 0.0f);
    EXPECT_EQ (list.back().t, 1.0f);
    // Index 0 held i = maxPoints + 9 before it was pinned to 0, so index 1 is the first to show
    // its original position.
    EXPECT_FLOAT_EQ (list[1].t, 1.0f - (float) (BreakpointCurve::maxPoints + 8) / 10000.0f);
}

TEST (BreakpointCurve, TextFormRoundTripsToFiveDecimals)
{
    // Includes values that five decimals cannot hold, such as 0.000004, which is written as
    // 0.00000, and two points at the same t whose order has to survive.
    Points list { { 0, 0.123456f, -0.98765f }, { 0.333333f, 0.5f, 0.0005f }, { 0.333333f, 0.7f, 1 },
                  { 0.9f, 0.000004f, -1 }, { 1, 1, 0.25f } };
    BreakpointCurve::sanitize (list);

    BreakpointCurve a, b;
    {
        const juce::SpinLock::ScopedLockType sl (a.lock);
        a.points = list;
    }
    b.fromString (a.toString());

    const auto back = pointsOf (b);
    ASSERT_EQ (back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i)
    {
        // Half a unit in the fifth decimal is the most that rounding can move a value.
        EXPECT_NEAR (back[i].t, list[i].t, 0.5e-5);
        EXPECT_NEAR (back[i].v, list[i].v, 0.5e-5);
        EXPECT_NEAR (back[i].curvature, list[i].curvature, 0.5e-5);
    }
    // Rounding happens once: values already cut to five decimals print as the same text again.
    EXPECT_EQ (b.toString(), a.toString());
}

TEST (BreakpointCurve, EvaluationFollowsSegmentsAndCurvature)
{
    const Point straight[] = { { 0, 0.2f, 0 }, { 0.5f, 1, 0 }, { 1, 0, 0 } };
    EXPECT_FLOAT_EQ (BreakpointCurve::evaluate (straight, 3, 0.0f), 0.2f);
    EXPECT_FLOAT_EQ (BreakpointCurve::evaluate (straight, 3, 1.0f), 0.0f);
    // Halfway along the first segment, so halfway from 0.2 to 1. Positions outside 0 to 1 take the
    // nearest end value, and a count of 0 gives 0.
    EXPECT_FLOAT_EQ (BreakpointCurve::evaluate (straight, 3, 0.25f), 0.6f);
    EXPECT_FLOAT_EQ (BreakpointCurve::evaluate (straight, 3, 0.75f), 0.5f);
    EXPECT_FLOAT_EQ (BreakpointCurve::evaluate (straight, 3, -1.0f), 0.2f);
    EXPECT_FLOAT_EQ (BreakpointCurve::evaluate (straight, 3, 2.0f), 0.0f);
    EXPECT_EQ (BreakpointCurve::evaluate (straight, 0, 0.5f), 0.0f);

    // The bend is set on the first point because a segment takes its curvature from the point
    // where it starts. With both axes running from 0 to 1, the result is the shaped fraction
    // itself.
    auto bentAt = [] (float curvature, float p)
    {
        const Point list[] = { { 0, 0, curvature }, { 1, 1, 0 } };
        return BreakpointCurve::evaluate (list, 2, p);
    };

    EXPECT_FLOAT_EQ (bentAt (0.0005f, 0.5f), 0.5f);               // below the threshold: straight
    EXPECT_NE (bentAt (0.001f, 0.5f), 0.5f);                      // at the threshold: bent
    // Full curvature raises the fraction to the power 1/16 or 16, so the midpoint gives about
    // 0.958 here and about 0.000015 below.
    EXPECT_FLOAT_EQ (bentAt (1.0f, 0.5f), std::pow (0.5f, 1.0f / 16.0f)); // fast rise
    EXPECT_FLOAT_EQ (bentAt (-1.0f, 0.5f), std::pow (0.5f, 16.0f));      // slow start
}

TEST (BreakpointCurve, EqualPositionsMakeAVerticalStep)
{
    const Point step[] = { { 0, 0, 0 }, { 0.5f, 0.8f, 0 }, { 0.5f, 0.2f, 0 }, { 1, 1, 0 } };
    // Exactly on the step the first point of the pair decides. Just past it the line starts from
    // the second: 0.75 is halfway from 0.2 to 1, which gives 0.6.
    EXPECT_FLOAT_EQ (BreakpointCurve::evaluate (step, 4, 0.5f), 0.8f);
    EXPECT_FLOAT_EQ (BreakpointCurve::evaluate (step, 4, 0.75f), 0.6f);
    EXPECT_NEAR (BreakpointCurve::evaluate (step, 4, 0.5001f), 0.2f, 1e-3);
}
