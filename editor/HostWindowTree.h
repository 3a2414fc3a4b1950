#pragma once

// Reading the X window tree above an embedded editor: the host's windows and its window
// manager's. Include only after the framework's X11 declarations
// (JUCE_GUI_BASICS_INCLUDE_XHEADERS). Message thread, under the framework's display lock; those
// windows may go at any moment, so every call belongs inside a ScopedXErrorTrap, and no window id
// is kept beyond the look that found it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#if JUCE_LINUX || JUCE_BSD
namespace hostWindowTree
{
// The window's parent, or 0 (the root has none, or the request failed); root receives the root.
::Window parentOf (::Display* d, ::Window window, ::Window& root);

// The first 32-bit items (atoms, cardinals) of the named property; empty when the window has none.
std::vector<unsigned long> property (::Display* d, ::Window window, const char* name, Atom type);

// The host's top-level window that holds window: the nearest ancestor that the window manager
// manages (it carries WM_STATE), else the last one below the root; 0 when window is a top-level.
::Window topLevelAbove (::Display* d, ::Window window);
} // namespace hostWindowTree
#endif
