#include "CurveEditorComponent.h"

#include "Palette.h"

#include <cmath>

namespace
{
constexpr float margin = 10.0f;        // plot inset on every side
constexpr float hitRadius = 10.0f;     // a point within this distance of the mouse is hit
constexpr float neighbourGap = 0.005f; // how close a dragged point may come to its neighbours in t
constexpr float bendHeight = 0.4f;     // share of the full height that bends a segment by 1
} // namespace

CurveEditorComponent::~CurveEditorComponent() = default;

std::vector<CurveEditorComponent::Point> CurveEditorComponent::copyPoints() const
{
    std::vector<Point> list;
    curve->copyPointsInto (list);
    return list;
}

float CurveEditorComponent::valueAt (float t) const
{
    const juce::SpinLock::ScopedLockType sl (curve->lock);
    return tvr::BreakpointCurve::evaluate (curve->points.data(), (int) curve->points.size(), t);
}

juce::Point<float> CurveEditorComponent::toScreen (const Point& p) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    return { margin + p.t * (w - 2.0f * margin), margin + (1.0f - p.v) * (h - 2.0f * margin) };
}

float CurveEditorComponent::tAt (float x) const
{
    return juce::jlimit (0.0f, 1.0f, (x - margin) / juce::jmax ((float) getWidth() - 2.0f * margin, 1.0f));
}

float CurveEditorComponent::vAt (float y) const
{
    return juce::jlimit (0.0f, 1.0f, 1.0f - (y - margin) / juce::jmax ((float) getHeight() - 2.0f * margin, 1.0f));
}

int CurveEditorComponent::hitTest (const std::vector<Point>& list, juce::Point<float> mouse) const
{
    for (size_t i = 0; i < list.size(); ++i)
        if (toScreen (list[i]).getDistanceFrom (mouse) <= hitRadius)
            return (int) i;
    return -1;
}

void CurveEditorComponent::mouseMove (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    curve->copyPointsInto (snapshot);
    const auto hit = hitTest (snapshot, e.position);
    setMouseCursor (hit >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    if (hit != hoverIndex)
    {
        hoverIndex = hit;
        repaint();
    }
}

void CurveEditorComponent::mouseExit (const juce::MouseEvent&)
{
    clearHover();
}

void CurveEditorComponent::clearHover()
{
    if (hoverIndex >= 0)
    {
        hoverIndex = -1;
        repaint();
    }
}

void CurveEditorComponent::mouseDown (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    auto list = copyPoints();
    const auto hit = hitTest (list, e.position);
    dragIndex = -1;
    bendSegment = -1;
    gestureChanged = false;

    if (hit >= 0 && (e.mods.isAltDown() || e.mods.isRightButtonDown()))
    {
        // Only inner points go, so a curve keeps its ends and at least two points.
        if (hit > 0 && hit < (int) list.size() - 1)
        {
            list.erase (list.begin() + hit);
            applyPoints (std::move (list));
            finishEdit();
        }
        return;
    }

    if (hit >= 0)
        dragIndex = hit;
    else
        startBend (list, e);
}

void CurveEditorComponent::startBend (const std::vector<Point>& list, const juce::MouseEvent& e)
{
    if (list.size() < 2)
        return;

    // The first segment that holds t: at an inner point's t that is the segment ending there.
    const auto t = tAt (e.position.x);
    for (size_t j = 0; j + 1 < list.size(); ++j)
    {
        if (list[j].t <= t && t <= list[j + 1].t)
        {
            bendSegment = (int) j;
            bendStartCurvature = list[j].curvature;
            bendStartY = e.position.y;
            return;
        }
    }
}

void CurveEditorComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    auto list = copyPoints();
    const auto n = (int) list.size();

    if (dragIndex >= 0)
    {
        if (dragIndex >= n)
            return;

        auto& p = list[(size_t) dragIndex];
        p.v = vAt (e.position.y);

        if (dragIndex > 0 && dragIndex < n - 1)
        {
            const auto prevT = list[(size_t) dragIndex - 1].t;
            const auto nextT = list[(size_t) dragIndex + 1].t;
            const auto lo = prevT + neighbourGap;
            const auto hi = nextT - neighbourGap;
            const auto t = tAt (e.position.x);
            // Neighbours closer than twice the gap cannot both keep it; the point then still
            // stays between them, so the list keeps its order and dragIndex its point.
            p.t = juce::jlimit (prevT, nextT, t < lo ? lo : juce::jmin (t, hi));
        }

        applyPoints (std::move (list));
        gestureChanged = true;
        return;
    }

    if (bendSegment >= 0 && bendSegment + 1 < n)
    {
        auto& a = list[(size_t) bendSegment];
        const auto& b = list[(size_t) bendSegment + 1];
        const auto sign = a.v <= b.v ? 1.0f : -1.0f;
        const auto change = (bendStartY - e.position.y) / (juce::jmax ((float) getHeight(), 1.0f) * bendHeight);
        a.curvature = juce::jlimit (-1.0f, 1.0f, bendStartCurvature + change * sign);
        applyPoints (std::move (list));
        gestureChanged = true;
    }
}

void CurveEditorComponent::mouseUp (const juce::MouseEvent&)
{
    if (curve == nullptr)
        return;

    dragIndex = -1;
    bendSegment = -1;

    if (gestureChanged)
    {
        gestureChanged = false;
        finishEdit();
    }
}

void CurveEditorComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    auto list = copyPoints();
    const auto hit = hitTest (list, e.position);

    if (hit >= 0)
    {
        if (hit > 0 && hit < (int) list.size() - 1)
        {
            list.erase (list.begin() + hit);
            applyPoints (std::move (list));
            finishEdit();
        }
        return;
    }

    // Appended; the stable sort puts it after any point with the same t.
    list.push_back ({ tAt (e.position.x), vAt (e.position.y), 0.0f });
    applyPoints (std::move (list));
    finishEdit();
}

void CurveEditorComponent::finishEdit()
{
    if (onEditFinished)
        onEditFinished();
}

void CurveEditorComponent::applyPoints (std::vector<Point>&& edited)
{
    if (curve != nullptr)
    {
        auto list = std::move (edited);
        tvr::BreakpointCurve::sanitize (list);
        {
            const juce::SpinLock::ScopedLockType sl (curve->lock);
            curve->points.swap (list);
        }
        // The old points are freed here, outside the lock.
    }

    repaint();

    if (onChange)
        onChange();
}

const juce::Image& CurveEditorComponent::markImage (bool lit, int quarterX, int quarterY)
{
    auto& image = markCache[(size_t) ((lit ? 16 : 0) + quarterY * 4 + quarterX)];
    if (image.isNull())
    {
        // The two discs as paint would fill them, the outer one's centre a quarter-pixel step
        // from the image's (6, 6).
        image = juce::Image (juce::Image::ARGB, 13, 13, true, juce::SoftwareImageType());
        juce::Graphics ig (image);
        const juce::Point<float> centre (6.0f + 0.25f * (float) quarterX, 6.0f + 0.25f * (float) quarterY);
        ig.setColour (lit ? Palette::white : Palette::lightGrey);
        ig.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (centre));
        ig.setColour (Palette::surface);
        ig.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (centre));
    }
    return image;
}

void CurveEditorComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (Palette::surface);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    g.setColour (Palette::curveGrid);
    for (const auto f : { 0.25f, 0.5f, 0.75f })
    {
        if (w - margin > margin)
            g.drawHorizontalLine ((int) (margin + (h - 2.0f * margin) * (1.0f - f)), margin, w - margin);
        if (h - margin > margin)
            g.drawVerticalLine ((int) (margin + (w - 2.0f * margin) * f), margin, h - margin);
    }

    g.setColour (Palette::dimText35);
    g.setFont (juce::Font (11.0f));
    g.drawText ("note start", juce::Rectangle<int> (4, getHeight() - 16, 70, 14), juce::Justification::centredLeft, true);
    g.drawText ("note end", juce::Rectangle<int> (getWidth() - 74, getHeight() - 16, 70, 14),
                juce::Justification::centredRight, true);

    if (curve == nullptr)
        return;

    curve->copyPointsInto (snapshot);
    const auto& marks = snapshot;

    // The line through N + 1 samples of the live curve, each evaluated under the lock by the
    // engine's own rule.
    const auto samples = juce::jmax (getWidth(), 2);
    juce::Path line;
    line.preallocateSpace (3 * (samples + 1) + 8);
    for (int i = 0; i <= samples; ++i)
    {
        const auto t = (float) i / (float) samples;
        const auto at = toScreen ({ t, valueAt (t), 0.0f });
        if (i == 0)
            line.startNewSubPath (at);
        else
            line.lineTo (at);
    }

    auto area = line;
    area.lineTo (w - margin, h - margin);
    area.lineTo (margin, h - margin);
    area.closeSubPath();
    g.setColour (Palette::accentFill);
    g.fillPath (area);

    g.setColour (Palette::accent);
    g.strokePath (line, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // Unscaled, each ring is copied from a cached image at its position to a quarter pixel; on a
    // scaled display the two discs are filled directly.
    const bool copyRings = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;

    for (size_t i = 0; i < marks.size(); ++i)
    {
        const auto centre = toScreen (marks[i]);
        const auto lit = (int) i == hoverIndex || (int) i == dragIndex;

        if (copyRings)
        {
            const auto left = centre.x - 6.0f;
            const auto top = centre.y - 6.0f;
            auto x = (int) std::floor (left);
            auto y = (int) std::floor (top);
            auto qx = juce::roundToInt ((left - (float) x) * 4.0f);
            auto qy = juce::roundToInt ((top - (float) y) * 4.0f);
            if (qx == 4) { ++x; qx = 0; }
            if (qy == 4) { ++y; qy = 0; }
            g.drawImageAt (markImage (lit, qx, qy), x, y);
            continue;
        }

        g.setColour (lit ? Palette::white : Palette::lightGrey);
        g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (centre));
        g.setColour (Palette::surface);
        g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (centre));
    }
}
