#include "CurveLane.h"
#include "RoundHalfAway.h"

namespace tvr
{

int32_t CurveLane::outputValueFor (float position) const
{
    float y = 0.0f;

    if (noteCurveCount >= 2)
    {
        y = BreakpointCurve::evaluate (noteCurve.data(), noteCurveCount, position);
    }
    else if (sharedCurve != nullptr)
    {
        // Held only for the evaluation: the editor swaps a new list in under the same lock.
        const juce::SpinLock::ScopedLockType sl (sharedCurve->lock);
        y = BreakpointCurve::evaluate (sharedCurve->points.data(), (int) sharedCurve->points.size(), position);
    }

    const int lo = min.load();
    const int hi = max.load();
    const float x = (float) lo + (float) (hi - lo) * y;

    if (cc.load() == pitchBendTarget)
        return juce::jlimit (0, 16383, roundHalfAway (x * 129.0f)); // 127 * 129 = 16383

    if (mode.load() == scale)
        return juce::jlimit (0, 127, roundHalfAway (x * ((float) playerValue / 127.0f)));

    return juce::jlimit (0, 127, roundHalfAway (x));
}

} // namespace tvr
