#pragma once

#include "OSWorkgroup.h"

namespace tvr
{

class WorkgroupToken;

// A handle to an operating-system audio workgroup, in the form the framework gives one where it
// has them: a copy retains the handle, and an empty workgroup holds none. Two workgroups are equal
// when they wrap the very same handle.
class AudioWorkgroup
{
public:
    AudioWorkgroup() noexcept = default;

    // Takes a reference of its own to `handle`; null gives an empty workgroup.
    explicit AudioWorkgroup (platform::OSWorkgroup handle) noexcept;

    AudioWorkgroup (const AudioWorkgroup& other) noexcept;
    AudioWorkgroup (AudioWorkgroup&& other) noexcept;
    AudioWorkgroup& operator= (const AudioWorkgroup& other) noexcept;
    AudioWorkgroup& operator= (AudioWorkgroup&& other) noexcept;
    ~AudioWorkgroup();

    // Puts the calling thread in this workgroup through `token`. When the token already holds
    // this very workgroup nothing happens; otherwise it leaves what it held first. Joining an
    // empty workgroup resets the token. When the system refuses the join the token still holds
    // the workgroup (it only never leaves it). Real-time safe.
    void join (WorkgroupToken& token) const noexcept;

    // Drops the handle; the workgroup is empty afterwards.
    void reset() noexcept;

    explicit operator bool() const noexcept { return handle != nullptr; }
    bool operator== (const AudioWorkgroup& other) const noexcept { return handle == other.handle; }
    bool operator!= (const AudioWorkgroup& other) const noexcept { return handle != other.handle; }

    platform::OSWorkgroup getHandle() const noexcept { return handle; }

private:
    platform::OSWorkgroup handle = nullptr;
};

// One thread's membership of a workgroup. Leaves it when reset or destroyed, which must happen
// on the thread that joined.
class WorkgroupToken
{
public:
    WorkgroupToken() noexcept = default;
    WorkgroupToken (const WorkgroupToken&) = delete;
    WorkgroupToken& operator= (const WorkgroupToken&) = delete;
    ~WorkgroupToken();

    // Leaves the workgroup it holds, if any. Real-time safe.
    void reset() noexcept;

    // True while the token holds a workgroup.
    explicit operator bool() const noexcept { return static_cast<bool> (workgroup); }

private:
    friend class AudioWorkgroup;

    AudioWorkgroup workgroup;
    platform::OSWorkgroupJoinToken osToken;
    bool osJoined = false;
};

} // namespace tvr
