#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tvr::test
{

// Waits on the calling thread until `done` holds, for at most 30 s: a bound for a broken
// component, not a timing claim. Returns whether it came true.
inline bool waitUntil (const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}

} // namespace tvr::test
