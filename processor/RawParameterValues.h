#pragma once

#include <atomic>

namespace tvr
{

// How the audio thread reads the processor's raw parameter values. Real-time safe.

// A switch is on above 0.5.
inline bool isOn (const std::atomic<float>* value) noexcept
{
    return value->load() > 0.5f;
}

// Whole-number parameters are truncated toward zero.
inline int truncated (const std::atomic<float>* value) noexcept
{
    return (int) value->load();
}

// A vibrato follower's controller, or -1 when the parameter stands at 128 (off).
inline int followerCc (const std::atomic<float>* value) noexcept
{
    return value->load() > 127.5f ? -1 : truncated (value);
}

} // namespace tvr
