#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The editor's colours by role, shared by the header and every page.
namespace Palette
{
// Page background: every tab's colour, and the lower end of the header gradient.
inline const juce::Colour pageBackground { 0xff14171c };
inline const juce::Colour tabBar { 0xff10141a };
// Upper end of the header gradient, and the badge's gradient from top to bottom.
inline const juce::Colour headerTop { 0xff1c2230 };
inline const juce::Colour badgeTop { 0xff232b38 };
inline const juce::Colour badgeBottom { 0xff181d26 };
// Surfaces drawn on a page: boxes behind plots, lists and the curve editor.
inline const juce::Colour surface { 0xff1e222a };
inline const juce::Colour selectedRow { 0xff2d3440 };
// Header waves, line, badge and title; the first monitor trace; curves.
inline const juce::Colour accent { 0xff58a6ff };
// The area under a curve.
inline const juce::Colour accentFill { 0x2658a6ff };
// Secondary marks and text.
inline const juce::Colour lightGrey { 0xffc9d1d9 };
inline const juce::Colour nearWhite { 0xfff0f4f8 };
// A mark under the mouse or being dragged.
inline const juce::Colour white { 0xffffffff };
// Faint grid lines across a plot.
inline const juce::Colour curveGrid { 0x14ffffff };
// A lane that is on, a note start on the monitor.
inline const juce::Colour green { 0xff3fb950 };
// The enable switch while humanising is enabled.
inline const juce::Colour enabledSwitch { 0xff2e8b40 };
// The enable switch while humanising is disabled; a "Freeze" button that is on.
inline const juce::Colour disabledSwitch { 0xffb03030 };
// Dimmed text: taglines, the version line, captions.
inline const juce::Colour dimText35 { 0x59ffffff };
inline const juce::Colour dimText40 { 0x66ffffff };
inline const juce::Colour dimText45 { 0x73ffffff };
inline const juce::Colour dimText50 { 0x80ffffff };
inline const juce::Colour dimText60 { 0x99ffffff };
inline const juce::Colour dimText75 { 0xbfffffff };
// The caption of a list row: a lane that is on, a known plug-in.
inline const juce::Colour text90 { 0xe6ffffff };
// The mark of something switched off, e.g. a lane row's dot.
inline const juce::Colour offMark { 0x40ffffff };
// A text field drawn as a label: a darkened background inside a faint outline.
inline const juce::Colour entryBackground { 0x4c000000 };
inline const juce::Colour entryOutline { 0x33ffffff };
// Render load past half the block's real-time budget, and past the whole budget.
inline const juce::Colour loadHigh { 0xffffa500 };
inline const juce::Colour loadOver { 0xffff0000 };
// Monitor plot: one colour per track in list order, wrapping after the ninth; the faint grid of a
// track; the end of a note.
inline const std::array<juce::Colour, 9> trackColours {
    juce::Colour { 0xff58a6ff }, juce::Colour { 0xff3fb950 }, juce::Colour { 0xffd29922 },
    juce::Colour { 0xffdb61a2 }, juce::Colour { 0xff39c5cf }, juce::Colour { 0xffa371f7 },
    juce::Colour { 0xfff85149 }, juce::Colour { 0xffe3b341 }, juce::Colour { 0xff8ddb8c }
};
inline const juce::Colour trackGrid { 0x0dffffff };
inline const juce::Colour noteEnd { 0xccf85149 };
} // namespace Palette
