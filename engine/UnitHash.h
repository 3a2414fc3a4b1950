#pragma once

#include <cstdint>

namespace tvr
{

// Every random-looking decision of the engine is a pure function of note identifiers, lane and
// slot numbers, so the same performance always renders the same way. All arithmetic is 32-bit
// unsigned and wraps.
namespace hash
{

// The published lowbias32 integer hash.
constexpr uint32_t lowbias32 (uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// u(x) in 0..1, in single precision (the hash is rounded to float first).
inline float unit (uint32_t x) noexcept
{
    return (float) lowbias32 (x) * 2.3283064365386963e-10f;
}

// s(x) in -1..1.
inline float signedUnit (uint32_t x) noexcept
{
    const float u = unit (x);
    return (u + u) - 1.0f;
}

// Ensemble timing jitter of a note-on.
constexpr uint32_t timingSeed (uint32_t noteId, uint32_t engineIndex) noexcept
{
    return noteId * 0x9E3779B9u + engineIndex * 0xC10EDA53u + 0xC9804117u;
}

// Phrase level variation of a note.
constexpr uint32_t phraseSeed (uint32_t noteId, uint32_t engineIndex) noexcept
{
    return noteId * 0x9E3779B9u + engineIndex * 0x85EBCA6Bu;
}

// Base of the curve variation seeds of lane k for one note.
constexpr uint32_t curveBase (uint32_t lane, uint32_t noteId, uint32_t engineIndex) noexcept
{
    return lane + noteId * 8u + engineIndex * 0x9E3779B9u;
}

// Curve variation: value of inner point i.
constexpr uint32_t curveValueSeed (uint32_t base, uint32_t i) noexcept
{
    return base * 0x9E3779B9u + i * 0x0BD794D6u;
}

// Curve variation: position of inner point i.
constexpr uint32_t curvePositionSeed (uint32_t base, uint32_t i) noexcept
{
    return base * 0x9E3779B9u + 0x85EBCA6Bu + i * 0x0BD794D6u;
}

} // namespace hash
} // namespace tvr
