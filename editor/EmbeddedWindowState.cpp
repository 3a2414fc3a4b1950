// The X11 declarations of the framework's window system are needed here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "EmbeddedWindowState.h"

bool isWindowViewable (const juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;
#if JUCE_LINUX || JUCE_BSD
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (juce::XWindowSystem::getInstance()->getDisplay(), window,
                                                               &attributes) == 0)
        return true;
    return attributes.map_state == IsViewable;
#else
    return true;
#endif
}
