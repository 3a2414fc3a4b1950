#include "OSWorkgroup.h"

#include <atomic>
#include <cerrno>

namespace tvr::platform
{

struct OSWorkgroupObject
{
    std::atomic<int> references { 1 };
    std::atomic<bool> refusesJoins { false };
    std::atomic<int> members { 0 };
    std::atomic<int> joins { 0 };
    std::atomic<int> refusals { 0 };
    std::atomic<int> leaves { 0 };
    std::atomic<int> badLeaves { 0 };
};

namespace
{
// The workgroup the calling thread is in, if any.
thread_local OSWorkgroup currentWorkgroup = nullptr;
} // namespace

OSWorkgroup osWorkgroupCreate()
{
    return new OSWorkgroupObject;
}

void osRetain (OSWorkgroup workgroup) noexcept
{
    // Relaxed: taking a further reference needs no ordering, the caller already holds one.
    if (workgroup != nullptr)
        workgroup->references.fetch_add (1, std::memory_order_relaxed);
}

void osRelease (OSWorkgroup workgroup) noexcept
{
    // Acquire-release: every holder's use happens before the last release frees the object.
    if (workgroup != nullptr && workgroup->references.fetch_sub (1, std::memory_order_acq_rel) == 1)
        delete workgroup;
}

int osWorkgroupJoin (OSWorkgroup workgroup, OSWorkgroupJoinToken* token) noexcept
{
    if (workgroup == nullptr || token == nullptr)
        return EINVAL;

    if (currentWorkgroup != nullptr || workgroup->refusesJoins.load())
    {
        workgroup->refusals.fetch_add (1);
        return currentWorkgroup != nullptr ? EALREADY : EPERM;
    }

    currentWorkgroup = workgroup;
    token->workgroup = workgroup;
    token->thread = std::this_thread::get_id();
    workgroup->members.fetch_add (1);
    workgroup->joins.fetch_add (1);
    return 0;
}

void osWorkgroupLeave (OSWorkgroup workgroup, OSWorkgroupJoinToken* token) noexcept
{
    if (workgroup == nullptr)
        return;

    if (token == nullptr || token->workgroup != workgroup || token->thread != std::this_thread::get_id()
        || currentWorkgroup != workgroup)
    {
        workgroup->badLeaves.fetch_add (1);
        return;
    }

    currentWorkgroup = nullptr;
    *token = {};
    workgroup->members.fetch_sub (1);
    workgroup->leaves.fetch_add (1);
}

void osWorkgroupSetRefusesJoins (OSWorkgroup workgroup, bool refuses) noexcept
{
    workgroup->refusesJoins.store (refuses);
}

OSWorkgroupCounts osWorkgroupCounts (OSWorkgroup workgroup) noexcept
{
    return { workgroup->references.load(), workgroup->members.load(), workgroup->joins.load(),
             workgroup->refusals.load(),   workgroup->leaves.load(),  workgroup->badLeaves.load() };
}

} // namespace tvr::platform
