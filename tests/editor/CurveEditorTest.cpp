// The curve editor driven by synthesised mouse events on a 420 x 220 component, whose plot maps
// t to x = 10 + 400 t and v to y = 10 + 200 (1 - v); and its painting, headless.

#include "ComponentSnapshot.h"
#include "CurveEditorComponent.h"
#include "Palette.h"
#include "RepaintCounter.h"

#include <gtest/gtest.h>

namespace
{
using Point = tvr::BreakpointCurve::Point;
using Points = std::vector<Point>;

constexpr float plotX (float t) { return 10.0f + 400.0f * t; }
constexpr float plotY (float v) { return 10.0f + 200.0f * (1.0f - v); }

class CurveEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.setSize (420, 220);
        editor.curve = &curve;
        editor.onChange = [this] { ++changes; };
    }

    void install (Points list)
    {
        const juce::SpinLock::ScopedLockType sl (curve.lock);
        curve.points = std::move (list);
    }

    Points points() const
    {
        const juce::SpinLock::ScopedLockType sl (curve.lock);
        return curve.points;
    }

    juce::MouseEvent event (float x, float y, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor, now,
                 { x, y }, now, clicks, false };
    }

    void move (float x, float y) { editor.mouseMove (event (x, y)); }
    void press (float x, float y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        editor.mouseDown (event (x, y, mods));
    }
    void drag (float x, float y) { editor.mouseDrag (event (x, y, juce::ModifierKeys::leftButtonModifier)); }
    void release (float x, float y) { editor.mouseUp (event (x, y)); }
    void doubleClick (float x, float y) { editor.mouseDoubleClick (event (x, y, {}, 2)); }

    tvr::BreakpointCurve curve; // the default (0, 0.3), (0.35, 1), (1, 0.55), all straight
    CurveEditorComponent editor;
    int changes = 0;
};

// Blending in the renderer and in juce::Colour may round apart by one step.
bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 1 && std::abs (a.getGreen() - b.getGreen()) <= 1
        && std::abs (a.getBlue() - b.getBlue()) <= 1 && a.getAlpha() == b.getAlpha();
}

void expectPoints (const Points& actual, const Points& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (actual[i].t, expected[i].t, 1e-5f) << "point " << i;
        EXPECT_NEAR (actual[i].v, expected[i].v, 1e-5f) << "point " << i;
        EXPECT_NEAR (actual[i].curvature, expected[i].curvature, 1e-5f) << "point " << i;
    }
}
} // namespace

TEST_F (CurveEditorTest, DoubleClickOffThePointsAddsAPointSortedBehindEqualPositions)
{
    struct Case { float x; Points expected; };
    const Case cases[] = {
        // Left of the plot: t 0, after the first point.
        { 2.0f, { { 0, 0.3f, 0 }, { 0, 0.5f, 0 }, { 0.35f, 1, 0 }, { 1, 0.55f, 0 } } },
        // Right of the plot: t 1, the new last point; the old one stays as an inner point at t 1.
        { 418.0f, { { 0, 0.3f, 0 }, { 0.35f, 1, 0 }, { 1, 0.55f, 0 }, { 1, 0.5f, 0 } } },
        { plotX (0.6f), { { 0, 0.3f, 0 }, { 0.35f, 1, 0 }, { 0.6f, 0.5f, 0 }, { 1, 0.55f, 0 } } },
    };

    for (const auto& c : cases)
    {
        install ({ tvr::BreakpointCurve::defaultPoints.begin(), tvr::BreakpointCurve::defaultPoints.end() });
        changes = 0;
        doubleClick (c.x, plotY (0.5f));
        SCOPED_TRACE (c.x);
        expectPoints (points(), c.expected);
        EXPECT_EQ (changes, 1);
    }
}

TEST_F (CurveEditorTest, DeleteGesturesRemoveInnerPointsOnlyAndStartNoDrag)
{
    enum Gesture { altPress, rightPress, doubleClickOn };
    const Points start { { 0, 0.3f, 0 }, { 0.35f, 1, 0 }, { 1, 0.55f, 0 } };

    for (const auto gesture : { altPress, rightPress, doubleClickOn })
    {
        for (size_t index = 0; index < start.size(); ++index)
        {
            SCOPED_TRACE (testing::Message() << "gesture " << gesture << " point " << index);
            install (start);
            changes = 0;
            const auto x = plotX (start[index].t) + 3.0f;
            const auto y = plotY (start[index].v) - 3.0f;

            if (gesture == doubleClickOn)
                doubleClick (x, y);
            else
                press (x, y, gesture == altPress ? juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier
                                                 : juce::ModifierKeys::rightButtonModifier);

            auto expected = start;
            if (index == 1)
                expected.erase (expected.begin() + 1);
            expectPoints (points(), expected);
            EXPECT_EQ (changes, index == 1 ? 1 : 0);

            if (gesture != doubleClickOn)
            {
                // The press started nothing: a drag that follows moves no point and bends no segment.
                drag (plotX (0.5f), plotY (0.0f));
                release (plotX (0.5f), plotY (0.0f));
                expectPoints (points(), expected);
                EXPECT_EQ (changes, index == 1 ? 1 : 0);
            }
        }
    }
}

TEST_F (CurveEditorTest, DraggedPointsKeepTheirNeighbourMarginAndTheirRange)
{
    struct Case { size_t index; float x, y; Point expected; };
    const Case cases[] = {
        // The inner point (0.35, 1) sideways, and above and below the plot.
        { 1, -50.0f, plotY (0.5f), { 0.005f, 0.5f, 0 } },
        { 1, 500.0f, plotY (0.5f), { 0.995f, 0.5f, 0 } },
        { 1, plotX (0.6f), -40.0f, { 0.6f, 1.0f, 0 } },
        { 1, plotX (0.6f), 300.0f, { 0.6f, 0.0f, 0 } },
        // The end points move only vertically.
        { 0, plotX (0.5f), -40.0f, { 0.0f, 1.0f, 0 } },
        { 2, plotX (0.5f), 300.0f, { 1.0f, 0.0f, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "point " << c.index << " to " << c.x << ", " << c.y);
        install ({ tvr::BreakpointCurve::defaultPoints.begin(), tvr::BreakpointCurve::defaultPoints.end() });
        changes = 0;
        const auto& from = tvr::BreakpointCurve::defaultPoints[c.index];
        press (plotX (from.t) - 2.0f, plotY (from.v) + 2.0f);
        drag (plotX (0.5f), plotY (0.5f));
        drag (c.x, c.y);
        release (c.x, c.y);

        const auto after = points();
        ASSERT_EQ (after.size(), 3u);
        EXPECT_NEAR (after[c.index].t, c.expected.t, 1e-6f);
        EXPECT_NEAR (after[c.index].v, c.expected.v, 1e-6f);
        EXPECT_EQ (changes, 2); // one per drag event
    }
}

TEST_F (CurveEditorTest, APointBetweenNeighboursTooCloseForTheMarginStaysBetweenThem)
{
    // Neighbours 0.004 apart in t leave no room for the margin; the dragged point must still stay
    // between them, or the sort would hand the gesture to another point.
    install ({ { 0, 0, 0 }, { 0.5f, 0.2f, 0 }, { 0.502f, 0.5f, 0 }, { 0.504f, 0.8f, 0 }, { 1, 1, 0 } });
    press (plotX (0.502f), plotY (0.5f));
    drag (-50.0f, plotY (0.9f));
    drag (-50.0f, plotY (0.1f));
    drag (500.0f, plotY (0.7f));
    release (500.0f, plotY (0.7f));

    expectPoints (points(), { { 0, 0, 0 }, { 0.5f, 0.2f, 0 }, { 0.5f, 0.7f, 0 }, { 0.504f, 0.8f, 0 }, { 1, 1, 0 } });
}

TEST_F (CurveEditorTest, OfTwoOverlappingPointsTheEarlierIsHit)
{
    install ({ { 0, 0, 0 }, { 0.5f, 0.5f, 0.2f }, { 0.51f, 0.5f, -0.3f }, { 1, 1, 0 } });
    press (plotX (0.505f), plotY (0.5f), juce::ModifierKeys::rightButtonModifier);
    expectPoints (points(), { { 0, 0, 0 }, { 0.51f, 0.5f, -0.3f }, { 1, 1, 0 } });
}

TEST_F (CurveEditorTest, BendingBy40PercentOfTheHeightChangesCurvatureByOneTowardsTheRise)
{
    const auto bendHeight = 0.4f * 220.0f;
    struct Case { const char* what; float startCurvature; float pressT; float up; size_t segment; float expected; float lastV = 0.55f; };
    const Case cases[] = {
        { "rising, up", 0.0f, 0.2f, bendHeight, 0, 1.0f },
        { "rising, down", 0.0f, 0.2f, -bendHeight * 0.5f, 0, -0.5f },
        { "falling, up", 0.0f, 0.6f, bendHeight, 1, -1.0f },
        { "level, up", 0.0f, 0.6f, bendHeight * 0.5f, 1, 0.5f, 1.0f },
        { "rising, clamped", 0.5f, 0.2f, bendHeight, 0, 1.0f },
        { "falling, clamped", -0.5f, 0.6f, bendHeight, 1, -1.0f },
        // Exactly at the inner point's t, far below it: the segment that ends there.
        { "at the inner t", 0.0f, 0.35f, bendHeight * 0.5f, 0, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Points start { { 0, 0.3f, 0 }, { 0.35f, 1, 0 }, { 1, c.lastV, 0 } };
        start[c.segment].curvature = c.startCurvature;
        install (start);
        changes = 0;

        // Halfway first: the bend is measured from the press, not accumulated per event.
        const auto y = plotY (0.0f) - 5.0f;
        press (plotX (c.pressT), y);
        drag (plotX (c.pressT) + 30.0f, y - c.up * 0.5f);
        drag (plotX (c.pressT) + 30.0f, y - c.up);
        release (plotX (c.pressT) + 30.0f, y - c.up);

        auto expected = start;
        expected[c.segment].curvature = c.expected;
        expectPoints (points(), expected);
        EXPECT_EQ (changes, 2);
    }
}

TEST_F (CurveEditorTest, HoverRepaintsOnlyWhenTheHoveredPointChanges)
{
    editor.setVisible (true);
    auto* counterOwned = new RepaintCounter(); // the editor owns it
    editor.setCachedComponentImage (counterOwned);
    auto& counter = *counterOwned;
    counter.count = 0;

    const auto x = plotX (0.35f);
    const auto y = plotY (1.0f);
    move (x + 20.0f, y + 40.0f);
    EXPECT_EQ (counter.count, 0);
    move (x + 2.0f, y + 2.0f);
    EXPECT_EQ (counter.count, 1);
    move (x - 3.0f, y + 4.0f);
    EXPECT_EQ (counter.count, 1);
    move (x + 30.0f, y + 30.0f);
    EXPECT_EQ (counter.count, 2);
    move (x + 60.0f, y + 60.0f);
    EXPECT_EQ (counter.count, 2);
}

TEST_F (CurveEditorTest, WithoutACurveOnlyBackgroundGridAndCaptionsArePaintedAndTheMouseDoesNothing)
{
    editor.curve = nullptr;
    press (plotX (0.35f), plotY (1.0f));
    drag (plotX (0.6f), plotY (0.2f));
    release (plotX (0.6f), plotY (0.2f));
    doubleClick (plotX (0.7f), plotY (0.5f));
    move (plotX (0.35f), plotY (1.0f));
    EXPECT_EQ (changes, 0);
    expectPoints (points(), { tvr::BreakpointCurve::defaultPoints.begin(), tvr::BreakpointCurve::defaultPoints.end() });

    const auto empty = tvr::test::paintComponent (editor);
    editor.curve = &curve;
    const auto drawn = tvr::test::paintComponent (editor);

    // Off the grid lines and the captions, the plot of the empty editor is bare surface, where
    // the curve, its fill and its marks would be.
    for (const auto at : { juce::Point<int> (150, 14), juce::Point<int> (60, 150), juce::Point<int> (300, 190),
                           juce::Point<int> (14, 150) })
    {
        EXPECT_EQ (empty.getPixelAt (at.x, at.y), Palette::surface) << at.toString();
        EXPECT_NE (drawn.getPixelAt (at.x, at.y), Palette::surface) << at.toString();
    }

    const auto gridPixel = empty.getPixelAt (60, (int) plotY (0.5f));
    EXPECT_TRUE (near (gridPixel, Palette::surface.overlaidWith (Palette::curveGrid))) << gridPixel.toString();

    int captionPixels = 0;
    for (int y = 204; y < 218; ++y)
        for (int x = 4; x < 74; ++x)
            captionPixels += empty.getPixelAt (x, y) != Palette::surface ? 1 : 0;
    EXPECT_GT (captionPixels, 20);
}

TEST_F (CurveEditorTest, PaintDrawsTheCurvatureTheEngineEvaluatesAndRingsForThePoints)
{
    // Curvature 1 rises fast: at t 0.4 the value is 0.4^(1/16), near the top, not at 0.4.
    install ({ { 0, 0, 1 }, { 1, 1, 0 } });
    const auto x = (int) plotX (0.4f);
    const auto value = tvr::BreakpointCurve::evaluate (points().data(), 2, 0.4f);
    const auto image = tvr::test::paintComponent (editor);

    EXPECT_EQ (image.getPixelAt (x, (int) plotY (value)), Palette::accent);
    const auto below = image.getPixelAt (x, (int) plotY (0.4f));
    EXPECT_TRUE (near (below, Palette::surface.overlaidWith (Palette::accentFill))) << below.toString();

    // The mark on the first point: a light grey ring with a hole of the surface colour; hovered,
    // the ring is white.
    const auto cx = (int) plotX (0.0f);
    const auto cy = (int) plotY (0.0f);
    EXPECT_EQ (image.getPixelAt (cx, cy), Palette::surface);
    EXPECT_EQ (image.getPixelAt (cx, cy - 4), Palette::lightGrey);
    move ((float) cx, (float) cy);
    EXPECT_EQ (tvr::test::paintComponent (editor).getPixelAt (cx, cy - 4), Palette::white);

    // The mouse leaving the editor, or the owner clearing the hover, puts the ring back to grey.
    editor.mouseExit (event ((float) cx, (float) cy));
    EXPECT_EQ (tvr::test::paintComponent (editor).getPixelAt (cx, cy - 4), Palette::lightGrey);
    move ((float) cx, (float) cy);
    editor.clearHover();
    EXPECT_EQ (tvr::test::paintComponent (editor).getPixelAt (cx, cy - 4), Palette::lightGrey);
}

TEST_F (CurveEditorTest, SnapshotOfAnEditedCurve)
{
    editor.setSize (960, 400);
    const auto px = [] (float t) { return 10.0f + 940.0f * t; };
    const auto py = [] (float v) { return 10.0f + 380.0f * (1.0f - v); };

    doubleClick (px (0.6f), py (0.2f));
    doubleClick (px (0.8f), py (0.7f));
    press (px (0.35f), py (1.0f)); // the default inner point, down and to the left
    drag (px (0.25f), py (0.85f));
    release (px (0.25f), py (0.85f));
    press (px (0.45f), py (0.0f)); // bend the falling segment after it
    drag (px (0.45f), py (0.0f) - 0.3f * 400.0f);
    release (px (0.45f), py (0.0f) - 0.3f * 400.0f);
    move (px (0.8f), py (0.7f));
    EXPECT_EQ (changes, 4);

    const auto file = tvr::test::writeSnapshot (tvr::test::paintComponent (editor), "curve-editor-edited");
    EXPECT_TRUE (file.existsAsFile());

    editor.setSize (740, 260);
    tvr::test::writeSnapshot (tvr::test::paintComponent (editor), "curve-editor-small");
}

// The host is told of each finished edit, so a drag of many moves counts once, at its release.
TEST_F (CurveEditorTest, EachFinishedEditIsReportedOnceAndAGestureThatChangesNothingNotAtAll)
{
    int finished = 0;
    editor.onEditFinished = [&] { ++finished; };
    const auto px = plotX (0.35f), py = plotY (1.0f);

    struct Case
    {
        const char* gesture;
        std::function<void()> run;
        int expected;
    };
    const Case cases[] = {
        { "drag a point over many moves", [&] { press (px, py); for (int i = 1; i <= 10; ++i) drag (px, py + 8.0f * (float) i); release (px, py + 80.0f); }, 1 },
        { "bend a segment", [&] { press (plotX (0.7f), 150.0f); drag (plotX (0.7f), 120.0f); drag (plotX (0.7f), 90.0f); release (plotX (0.7f), 90.0f); }, 1 },
        { "press and release on a point", [&] { press (px, py); release (px, py); }, 0 },
        { "double-click to add", [&] { doubleClick (plotX (0.6f), plotY (0.5f)); }, 1 },
        { "alt-click an inner point", [&] { press (px, py, juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier); release (px, py); }, 1 },
        { "alt-click an end point", [&] { press (plotX (0.0f), plotY (0.3f), juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier); release (plotX (0.0f), plotY (0.3f)); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gesture);
        install ({ tvr::BreakpointCurve::defaultPoints.begin(), tvr::BreakpointCurve::defaultPoints.end() });
        finished = 0;
        c.run();
        EXPECT_EQ (finished, c.expected);
    }
}
