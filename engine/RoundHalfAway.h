#pragma once

#include <cmath>

namespace tvr
{

// How the engine turns a computed controller or curve value into a whole number: to the nearest,
// halves away from zero. Real-time safe.
inline int roundHalfAway (float x) noexcept
{
    return (int) std::lroundf (x);
}

} // namespace tvr
