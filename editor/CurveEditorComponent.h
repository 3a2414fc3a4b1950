#pragma once

#include "BreakpointCurve.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

// Draws one lane's live curve across the note (note start left, note end right, value upwards)
// and edits it with the mouse: drag points, bend segments, add and delete points.
//
// Message thread only. The audio thread reads the same curve, so every access to its points goes
// through the curve's spin lock, and only for a copy into room made beforehand, a swap or one
// evaluation; the editor works on a fresh copy at each event.
class CurveEditorComponent : public juce::Component
{
public:
    CurveEditorComponent() = default;
    ~CurveEditorComponent() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // Sanitizes an edited list, swaps it into the curve under its lock, repaints and calls
    // onChange. Every mouse edit ends here.
    void applyPoints (std::vector<tvr::BreakpointCurve::Point>&& edited);

    // Draws no point as hovered until the mouse moves onto one again (another curve shown, say).
    void clearHover();

    // Called after every mouse edit.
    std::function<void()> onChange;

    // Called once per finished mouse edit: when a drag or bend that changed the curve is
    // released, and right after a point is added or deleted.
    std::function<void()> onEditFinished;

    // The curve being edited (not owned); null draws only the background and ignores the mouse.
    // The owner repaints after changing it.
    tvr::BreakpointCurve* curve = nullptr;

private:
    using Point = tvr::BreakpointCurve::Point;

    std::vector<Point> copyPoints() const;
    float valueAt (float t) const;
    juce::Point<float> toScreen (const Point& p) const;
    float tAt (float x) const;
    float vAt (float y) const;
    int hitTest (const std::vector<Point>& list, juce::Point<float> mouse) const;
    void startBend (const std::vector<Point>& list, const juce::MouseEvent& e);
    const juce::Image& markImage (bool lit, int quarterX, int quarterY);
    void finishEdit();

    // Indexes into the list copied at each event; -1 for none.
    int32_t dragIndex = -1;
    int32_t bendSegment = -1; // first point of the segment being bent
    int32_t hoverIndex = -1;
    float bendStartCurvature = 0.0f;
    float bendStartY = 0.0f; // component pixels
    bool gestureChanged = false; // the drag or bend under way has changed the curve

    // The points as the last move or paint copied them; kept so that those copies need no new
    // memory.
    std::vector<Point> snapshot;

    // A point's ring per colour (lit or not) and quarter-pixel offset, drawn on first use, so that
    // a curve of many points paints by copying small images.
    std::array<juce::Image, 32> markCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditorComponent)
};
