#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether a component's window can be seen: on X11 a window embedded in a host's window becomes
// unviewable when the host hides its own window, which the framework does not report (the
// component stays visible and showing). True where that cannot be told.
bool isWindowViewable (const juce::Component& component);
