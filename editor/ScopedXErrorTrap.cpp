// The X11 declarations of the framework's window system (display, Xlib entry points) are needed
// here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ScopedXErrorTrap.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#if JUCE_LINUX || JUCE_BSD
namespace
{
using XSymbols = juce::X11Symbols;

// The connection whose errors are caught while a trap is set (the framework's), else null.
std::atomic<::Display*> trappedDisplay { nullptr };
// The process's handler before the first trap: the errors of other connections go on to it.
std::atomic<XErrorHandler> earlierHandler { nullptr };
// One more than the serial number of the trapped connection's last failed request; 0: none yet.
std::atomic<unsigned long> lastFailure { 0 };
// Xlib's entry point, kept from the first trap: the last trap may go after the framework has let
// go of its table of Xlib entry points.
XSymbols::XSetErrorHandler setErrorHandler = nullptr;
int setTraps = 0; // message thread

// Any thread: Xlib calls it on the thread that read the error, for any connection.
int catchError (::Display* display, XErrorEvent* error)
{
    if (display != nullptr && display == trappedDisplay.load())
    {
        lastFailure.store (error->serial + 1);
        return 0;
    }

    if (auto* earlier = earlierHandler.load())
        return earlier (display, error);
    return 0;
}

::Display* frameworkDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

// Waits until the server has answered every request sent so far, their errors handled.
void sync (::Display* display)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSymbols::getInstance()->xSync (display, False);
}

// Lives from the first editor until the framework shuts down: its shutdown deletes it before the
// window system that it outlived (the youngest first), while the connection is still open.
struct LastingTrap final : juce::DeletedAtShutdown
{
    ~LastingTrap() override { instance = nullptr; }

    ScopedXErrorTrap trap;
    static inline LastingTrap* instance = nullptr;
};
} // namespace
#endif

ScopedXErrorTrap::ScopedXErrorTrap()
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = frameworkDisplay();
    if (display == nullptr)
        return;

    if (setTraps++ == 0)
    {
        trappedDisplay.store (display);
        setErrorHandler = XSymbols::getInstance()->xSetErrorHandler;
        // Still ours when a handler set over the last trap put it back on going.
        if (const auto previous = setErrorHandler (catchError); previous != catchError)
            earlierHandler.store (previous);
    }

    set = true;
    firstRequest = NextRequest (display);
#endif
}

ScopedXErrorTrap::~ScopedXErrorTrap()
{
#if JUCE_LINUX || JUCE_BSD
    if (! set)
        return;

    if (auto* display = frameworkDisplay(); display != nullptr && display == trappedDisplay.load())
        sync (display);

    if (--setTraps == 0)
    {
        trappedDisplay.store (nullptr);
        // A handler set over this one meanwhile stays: it may pass errors on to this one, which
        // then passes them on to the earlier one.
        if (const auto current = setErrorHandler (earlierHandler.load()); current != catchError)
            setErrorHandler (current);
    }
#endif
}

bool ScopedXErrorTrap::failed()
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = trappedDisplay.load();
    if (! set || display == nullptr)
        return false;

    sync (display);
    const auto failure = lastFailure.load();
    return failure != 0 && failure - 1 >= firstRequest;
#else
    return false;
#endif
}

void ScopedXErrorTrap::holdUntilShutdown()
{
#if JUCE_LINUX || JUCE_BSD
    // The window system first, so that it is the older of the two.
    if (LastingTrap::instance != nullptr || juce::XWindowSystem::getInstance()->getDisplay() == nullptr)
        return;
    LastingTrap::instance = new LastingTrap();
#endif
}
