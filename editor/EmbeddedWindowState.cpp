// The X11 declarations of the framework's window system are needed here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "EmbeddedWindowState.h"

#include <algorithm>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
namespace
{
using XSymbols = juce::X11Symbols;

// The X errors of one look at the editor's window and the host's windows above it, caught here
// rather than by the process's handler: a GTK host ends the process on any X error, whichever
// connection caused it. Xlib has one handler per process: errors of other connections go on to the
// handler that was there; errors of this connection's earlier requests, arriving meanwhile, are
// dropped uncounted. Message thread, under the display lock; never nested.
namespace errorTrap
{
::Display* display = nullptr;
unsigned long firstSerial = 0;
bool failed = false;
XErrorHandler previous = nullptr;

int handler (::Display* d, XErrorEvent* event)
{
    if (d != display)
        return previous != nullptr ? previous (d, event) : 0;
    if (event->serial >= firstSerial)
        failed = true;
    return 0;
}
} // namespace errorTrap

// Runs read, waits for the replies to all its requests and gives back the handler; false when
// one of the requests failed.
template <typename Read>
bool readTrappingXErrors (::Display* d, Read&& read)
{
    errorTrap::display = d;
    errorTrap::firstSerial = NextRequest (d);
    errorTrap::failed = false;
    errorTrap::previous = XSymbols::getInstance()->xSetErrorHandler (errorTrap::handler);
    read();
    XSymbols::getInstance()->xSync (d, False);
    XSymbols::getInstance()->xSetErrorHandler (errorTrap::previous);
    errorTrap::display = nullptr;
    return ! errorTrap::failed;
}

// The window's parent; 0 for the root or when the request fails.
::Window parentOf (::Display* d, ::Window window, ::Window& root)
{
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XSymbols::getInstance()->xQueryTree (d, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XSymbols::getInstance()->xFree (children);
    return parent;
}

// The first 32-bit items of a property; empty when the window has none.
std::vector<unsigned long> property (::Display* d, ::Window window, Atom name, Atom type)
{
    std::vector<unsigned long> items;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (name != None
        && XSymbols::getInstance()->xGetWindowProperty (d, window, name, 0, 32, False, type, &actualType, &format,
                                                        &count, &remaining, &data) == Success
        && data != nullptr)
    {
        if (format == 32)
            items.assign ((unsigned long*) data, (unsigned long*) data + count);
        XSymbols::getInstance()->xFree (data);
    }
    return items;
}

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

    // A window above it is unmapped. The host's top-level tells why: the nearest ancestor that the
    // window manager manages (it carries WM_STATE), else the last one below the root.
    const auto wmState = XSymbols::getInstance()->xInternAtom (d, "WM_STATE", True);
    ::Window root = 0, top = 0;
    for (auto w = parentOf (d, window, root); w != 0 && w != root; w = parentOf (d, w, root))
    {
        top = w;
        const auto state = property (d, w, wmState, wmState);
        if (! state.empty())
            // Iconic: minimised, or on another workspace. Normal: shown with an inner window of its
            // own unmapped, or on its way to iconic or withdrawn, which a later look tells.
            return state.front() == WithdrawnState ? EmbeddedWindowState::hiddenByHost
                                                   : EmbeddedWindowState::outOfSight;
    }

    if (top == 0)
        return EmbeddedWindowState::viewable;

    // No window manager's mark (none runs, or it took its mark off a withdrawn window).
    const auto netState = XSymbols::getInstance()->xInternAtom (d, "_NET_WM_STATE", True);
    const auto hidden = XSymbols::getInstance()->xInternAtom (d, "_NET_WM_STATE_HIDDEN", True);
    const auto states = property (d, top, netState, XA_ATOM);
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
    auto state = EmbeddedWindowState::viewable;
    if (! readTrappingXErrors (display, [&] { state = readState (display, window); }))
        return EmbeddedWindowState::viewable;
    return state;
#else
    return EmbeddedWindowState::viewable;
#endif
}
