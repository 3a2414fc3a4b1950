#pragma once

// Keeps the X errors of the plug-in's own requests away from its host (X11; elsewhere it does
// nothing).
//
// Xlib has one error handler per process, and a GTK host's ends the process on any error, one of
// the framework's X connection (which the plug-in opens beside the host's) as well: a request on a
// window the host or its window manager has just destroyed is enough. While any trap is set, the
// errors of the framework's connection are caught here; those of every other connection go on to
// the handler that was installed before. Traps nest.
//
//     ScopedXErrorTrap trap;
//     ... requests on windows the plug-in does not own ...
//     if (trap.failed()) ...   // one of them failed: what they told is not to be trusted
//
// Message thread only (the framework reads its connection only there); the error handler itself
// may be called on any thread for other connections.
class ScopedXErrorTrap final
{
public:
    ScopedXErrorTrap();
    // Waits for the server to answer every request sent so far, so that their errors are caught
    // here, then takes the trap away (the last one out puts the earlier handler back).
    ~ScopedXErrorTrap();

    // Waits for the server to answer every request sent so far; true when one sent since the trap
    // was set failed.
    bool failed();

    // Sets a trap that stays until the framework shuts down (when the plug-in's last instance has
    // gone): the framework's own requests, in its event handling, its timers and its teardown of a
    // window, are caught from then on. Idempotent.
    static void holdUntilShutdown();

    ScopedXErrorTrap (const ScopedXErrorTrap&) = delete;
    ScopedXErrorTrap& operator= (const ScopedXErrorTrap&) = delete;

private:
    bool set = false;
    unsigned long firstRequest = 0; // serial number of the first request the trap answers for
};
