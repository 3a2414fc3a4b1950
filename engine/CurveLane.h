#pragma once

#include "BreakpointCurve.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tvr
{

// Controller number that stands for pitch bend in lane targets and the monitor.
constexpr int pitchBendTarget = 128;

// One controller lane of an engine: settings written by the processor every block, then the
// lane's per-note state, touched only by the audio thread.
struct CurveLane
{
    enum Mode
    {
        replace = 0,
        scale = 1
    };

    // Room of the per-note curve copy; a longer curve is evaluated directly instead.
    static constexpr int maxNoteCurvePoints = 64;

    std::atomic<bool> on { false };
    std::atomic<int> cc { 1 };
    std::atomic<int> mode { replace };
    std::atomic<int> min { 0 };
    std::atomic<int> max { 127 };
    std::atomic<int> glideMs { 30 };
    std::atomic<int> variationPct { 0 };

    BreakpointCurve* sharedCurve = nullptr; // not owned
    int32_t lastSent = -1;
    int32_t playerValue = 127;
    int32_t playerChannel = 1;
    bool hasPlayerValue = false;
    int32_t glideFrom = -1;
    int64_t glideStart = 0;
    int32_t noteCurveCount = 0;
    std::array<BreakpointCurve::Point, maxNoteCurvePoints> noteCurve {};

    // The lane's curve at `position`, mapped to min..max: 0..127, or 0..16383 for pitch bend.
    // Evaluates the per-note copy when it holds at least two points, else the shared curve
    // under its spin lock. Real-time: audio thread, no allocation.
    int32_t outputValueFor (float position) const;

    // Puts the per-note state back; settings and sharedCurve stay.
    void resetState() noexcept
    {
        lastSent = -1;
        playerValue = 127;
        playerChannel = 1;
        hasPlayerValue = false;
        glideFrom = -1;
        glideStart = 0;
        noteCurveCount = 0;
        noteCurve.fill ({});
    }
};

} // namespace tvr
