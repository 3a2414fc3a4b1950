// The X11 declarations of the framework's window system are needed here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "EmbeddedWindowState.h"

#include "HostWindowTree.h"
#include "ScopedXErrorTrap.h"

#include <algorithm>

#if JUCE_LINUX || JUCE_BSD
namespace
{
using XSymbols = juce::X11Symbols;

int mapState (::Display* d, ::Window window)
{
    XWindowAttributes attributes {};
    if (XSymbols::getInstance()->xGetWindowAttributes (d, window, &attributes) == 0)
        return IsViewable;
    return attributes.map_state;
}

EmbeddedWindowState readState (::Display* d, ::Window window)
{
    const auto own = mapState (d, window);
    if (own == IsViewable)
        return EmbeddedWindowState::viewable;
    if (own == IsUnmapped)
        return EmbeddedWindowState::hiddenByHost;

    // A window above it is unmapped. The host's top-level tells why.
    const auto top = hostWindowTree::topLevelAbove (d, window);
    if (top == 0)
        return EmbeddedWindowState::viewable;

    const auto wmState = XSymbols::getInstance()->xInternAtom (d, "WM_STATE", True);
    const auto state = hostWindowTree::property (d, top, "WM_STATE", wmState);
    if (wmState != None && ! state.empty())
        // Iconic: minimised, or on another workspace. Normal: shown with an inner window of its
        // own unmapped, or on its way to iconic or withdrawn, which a later look tells.
        return state.front() == WithdrawnState ? EmbeddedWindowState::hiddenByHost
                                               : EmbeddedWindowState::outOfSight;

    // No window manager's mark (none runs, or it took its mark off a withdrawn window).
    const auto hidden = XSymbols::getInstance()->xInternAtom (d, "_NET_WM_STATE_HIDDEN", True);
    const auto states = hostWindowTree::property (d, top, "_NET_WM_STATE", XA_ATOM);
    if (hidden != None && std::find (states.begin(), states.end(), hidden) != states.end())
        return EmbeddedWindowState::outOfSight;
    return mapState (d, top) == IsUnmapped ? EmbeddedWindowState::hiddenByHost : EmbeddedWindowState::outOfSight;
}

} // namespace
#endif

EmbeddedWindowState embeddedWindowState (const juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return EmbeddedWindowState::hiddenByHost;
#if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return EmbeddedWindowState::viewable;

    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    ScopedXErrorTrap trap;
    const auto state = readState (display, window);
    return trap.failed() ? EmbeddedWindowState::viewable : state;
#else
    return EmbeddedWindowState::viewable;
#endif
}
