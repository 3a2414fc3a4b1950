#pragma once

#include <thread>

namespace tvr::platform
{

// Stand-in for the operating system's audio workgroup object: a reference-counted handle that
// threads join and leave. Linux has none, so nothing in production makes one; tests do, and read
// back who joined and left.
struct OSWorkgroupObject;
using OSWorkgroup = OSWorkgroupObject*;

// What a successful join hands back; the joining thread keeps it until it leaves.
struct OSWorkgroupJoinToken
{
    OSWorkgroup workgroup = nullptr;
    std::thread::id thread;
};

// A new workgroup holding one reference, owned by the caller (tests only).
OSWorkgroup osWorkgroupCreate();

// Reference counting; the last release frees the object. Null is ignored.
void osRetain (OSWorkgroup workgroup) noexcept;
void osRelease (OSWorkgroup workgroup) noexcept;

// The calling thread joins; returns 0, or an error number when the workgroup refuses or the
// thread is in a workgroup already (a thread is in at most one at a time). Real-time safe.
int osWorkgroupJoin (OSWorkgroup workgroup, OSWorkgroupJoinToken* token) noexcept;

// The calling thread leaves what `token` joined; must be the thread that joined. Real-time safe.
void osWorkgroupLeave (OSWorkgroup workgroup, OSWorkgroupJoinToken* token) noexcept;

// Test controls and readings.
void osWorkgroupSetRefusesJoins (OSWorkgroup workgroup, bool refuses) noexcept;

struct OSWorkgroupCounts
{
    int references = 0;
    int members = 0;   // threads in it now
    int joins = 0;     // successful joins so far
    int refusals = 0;  // failed joins so far
    int leaves = 0;
    int badLeaves = 0; // leaves from the wrong thread, with a foreign token, or by a non-member
};

OSWorkgroupCounts osWorkgroupCounts (OSWorkgroup workgroup) noexcept;

} // namespace tvr::platform
