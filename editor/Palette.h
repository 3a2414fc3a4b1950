#pragma once

#include <juce_graphics/juce_graphics.h>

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
// Secondary marks and text.
inline const juce::Colour lightGrey { 0xffc9d1d9 };
inline const juce::Colour nearWhite { 0xfff0f4f8 };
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
// A list row's main text.
inline const juce::Colour text90 { 0xe6ffffff };
// Render load past half the block's real-time budget, and past the whole budget.
inline const juce::Colour loadHigh { 0xffffa500 };
inline const juce::Colour loadOver { 0xffff0000 };
} // namespace Palette
