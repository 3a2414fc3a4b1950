#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether a component's window, embedded in a host's window, is on the screen, and if not, why.
// On X11 the embedded window becomes unviewable whenever any window above it is unmapped, which
// the framework does not report (the component stays visible and showing); the host's top-level
// tells a host that hid the editor from a user who minimised the host or left it.
enum class EmbeddedWindowState
{
    viewable,     // on the screen, or nothing can be told (another platform, a failed request)
    hiddenByHost, // off the desktop, its own window unmapped, or the host's top-level withdrawn
    outOfSight    // the host's top-level iconic (minimised, on another workspace) or an inner window
                  // of the host unmapped (a tab hidden): it comes back as it was
};

// Message thread. Reads the window and its ancestors afresh on every call, under an X error trap:
// the host may destroy its windows at any moment, so no window id of the host's is kept.
EmbeddedWindowState embeddedWindowState (const juce::Component& component);
