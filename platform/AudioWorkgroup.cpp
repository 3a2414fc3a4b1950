#include "AudioWorkgroup.h"

#include <utility>

namespace tvr
{

AudioWorkgroup::AudioWorkgroup (platform::OSWorkgroup h) noexcept
    : handle (h)
{
    platform::osRetain (handle);
}

AudioWorkgroup::AudioWorkgroup (const AudioWorkgroup& other) noexcept
    : AudioWorkgroup (other.handle)
{
}

AudioWorkgroup::AudioWorkgroup (AudioWorkgroup&& other) noexcept
    : handle (std::exchange (other.handle, nullptr))
{
}

AudioWorkgroup& AudioWorkgroup::operator= (const AudioWorkgroup& other) noexcept
{
    platform::osRetain (other.handle);
    platform::osRelease (std::exchange (handle, other.handle));
    return *this;
}

AudioWorkgroup& AudioWorkgroup::operator= (AudioWorkgroup&& other) noexcept
{
    if (this != &other)
        platform::osRelease (std::exchange (handle, std::exchange (other.handle, nullptr)));
    return *this;
}

AudioWorkgroup::~AudioWorkgroup()
{
    platform::osRelease (handle);
}

void AudioWorkgroup::reset() noexcept
{
    platform::osRelease (std::exchange (handle, nullptr));
}

void AudioWorkgroup::join (WorkgroupToken& token) const noexcept
{
    if (handle == nullptr)
    {
        token.reset();
        return;
    }

    if (token.workgroup == *this)
        return;

    token.reset();
    token.workgroup = *this;
    token.osJoined = platform::osWorkgroupJoin (handle, &token.osToken) == 0;
}

WorkgroupToken::~WorkgroupToken()
{
    reset();
}

void WorkgroupToken::reset() noexcept
{
    if (osJoined)
        platform::osWorkgroupLeave (workgroup.getHandle(), &osToken);

    osJoined = false;
    osToken = {};
    workgroup.reset();
}

} // namespace tvr
