// Curve lanes: each lane that is on draws its breakpoint curve across the curve note, glides
// into it from the previous value, toward the next long note's start, and back to the player's
// value once the note has ended.

#include "HumanizerEngine.h"
#include "RoundHalfAway.h"
#include "UnitHash.h"

#include <algorithm>

namespace tvr
{

void HumanizerEngine::emitCurveStep (juce::MidiBuffer& output, int offset, float position, bool noteStart,
                                     int64_t nextNoteDue)
{
    const int64_t t = sampleCounter + offset;

    for (int k = 0; k < numLanes; ++k)
    {
        auto& lane = lanes[(size_t) k];

        if (! lane.on.load())
            continue;

        if (noteStart)
        {
            // Glide in from where the lane was; -1 first so the note's first value always goes out.
            lane.glideFrom = lane.lastSent;
            lane.lastSent = -1;
            takeNoteCurve (lane, k);
        }

        int value = laneOutput (lane, position, t);

        // Within one glide length of the next long note, blend toward the value this lane's
        // curve starts with, so the next note's glide in starts close to where it ends up.
        const int64_t g = glideSamples (lane);

        if (nextNoteDue >= 0 && g >= 1 && nextNoteDue - t <= g)
        {
            const int64_t r = nextNoteDue - t;
            const int target = phraseShaped (lane.cc.load(), lane.outputValueFor (0.0f), t);
            value = roundHalfAway ((float) value + (float) (target - value) * (1.0f - (float) r / (float) g));
        }

        if (value != lane.lastSent)
        {
            sendLaneValue (output, lane, curveChannel, value, offset);
            lane.lastSent = value;
        }
    }
}

void HumanizerEngine::takeNoteCurve (CurveLane& lane, int laneIndex)
{
    lane.noteCurveCount = 0;

    const float variation = (float) lane.variationPct.load() * 0.01f;

    if (! (variation > 0.0f) || lane.sharedCurve == nullptr)
        return;

    int n = 0;
    {
        // Only the copy into fixed storage happens under the lock; a longer curve is not copied
        // and is evaluated directly at every step instead.
        const juce::SpinLock::ScopedLockType sl (lane.sharedCurve->lock);
        const auto& points = lane.sharedCurve->points;

        if (points.size() <= (size_t) maxNoteCurvePoints)
        {
            n = (int) points.size();
            std::copy (points.begin(), points.end(), lane.noteCurve.begin());
        }
    }

    if (n < 2)
        return;

    const uint32_t b = hash::curveBase ((uint32_t) laneIndex, curveNoteId, (uint32_t) engineIndex);

    for (int i = 1; i <= n - 2; ++i)
    {
        auto& p = lane.noteCurve[(size_t) i];
        p.t += (variation * 0.08f) * hash::signedUnit (hash::curvePositionSeed (b, (uint32_t) i));
        p.v += (variation * 0.1f) * hash::signedUnit (hash::curveValueSeed (b, (uint32_t) i));
    }

    // Inner positions stay ascending and at least 0.001 apart, and at most 0.999 unless the
    // spacing pushes them higher. The cap comes before the spacing: capping a position that a
    // crowded neighbour had already pushed above 0.999 would put it behind that neighbour.
    for (int i = 1; i <= n - 2; ++i)
    {
        auto& p = lane.noteCurve[(size_t) i];
        const float lowest = lane.noteCurve[(size_t) i - 1].t + 0.001f;
        p.t = std::max (std::min (p.t, 0.999f), lowest);
    }

    lane.noteCurveCount = n;
}

int32_t HumanizerEngine::laneOutput (CurveLane& lane, float position, int64_t t)
{
    const int v = phraseShaped (lane.cc.load(), lane.outputValueFor (position), t);

    if (lane.glideFrom < 0)
        return v;

    const int64_t g = glideSamples (lane);

    if (g <= 0)
    {
        lane.glideFrom = -1;
        return v;
    }

    // The glide into a note is measured from the note's start.
    const float f = (float) (t - curveNoteStart) / (float) g;

    if (f < 0.0f)
        return lane.glideFrom;

    if (f >= 1.0f)
    {
        lane.glideFrom = -1;
        return v;
    }

    return roundHalfAway ((float) lane.glideFrom + (float) (v - lane.glideFrom) * f);
}

int64_t HumanizerEngine::glideSamples (const CurveLane& lane) const noexcept
{
    return msToSamples (lane.glideMs.load());
}

void HumanizerEngine::startGlide (CurveLane& lane, int64_t t) noexcept
{
    lane.glideFrom = lane.lastSent;
    lane.glideStart = t;

    int64_t base = glideEnd;

    if (! gliding)
    {
        nextCurveStep = std::max (nextCurveStep, t);
        base = t;
    }

    // The extra step makes sure one glide step lands at or after the end, on the target.
    gliding = true;
    glideEnd = std::max (base, t + glideSamples (lane) + stepInterval);
}

bool HumanizerEngine::isGlidingTowardPlayer (const CurveLane& lane) const noexcept
{
    return gliding && ! curveActive && lane.on.load() && lane.glideFrom >= 0
           && (lane.hasPlayerValue || lane.cc.load() == pitchBendTarget) && lane.glideMs.load() > 0;
}

void HumanizerEngine::emitGlideStep (juce::MidiBuffer& output, int offset)
{
    const int64_t t = sampleCounter + offset;

    for (auto& lane : lanes)
    {
        if (! isGlidingTowardPlayer (lane))
            continue;

        const int64_t g = glideSamples (lane);
        const int64_t elapsed = t - lane.glideStart;

        // Read at every step: a new player value during the glide moves its end point.
        const int target = phraseShaped (lane.cc.load(), lane.hasPlayerValue ? lane.playerValue : 8192, t);

        // A glide that has shrunk to no samples (glideMs changed meanwhile) is already there.
        const float f = g > 0 ? juce::jlimit (0.0f, 1.0f, (float) elapsed / (float) g) : 1.0f;
        const int value = roundHalfAway ((float) lane.glideFrom + (float) (target - lane.glideFrom) * f);

        if (value != lane.lastSent)
        {
            sendLaneValue (output, lane, lane.playerChannel, value, offset);
            lane.lastSent = value;
        }
    }
}

void HumanizerEngine::sendLaneValue (juce::MidiBuffer& output, const CurveLane& lane, int channel, int value,
                                     int offset)
{
    const int target = lane.cc.load();

    if (target == pitchBendTarget)
        sendPitchBend (output, channel, value, offset);
    else
        sendController (output, channel, target, value, offset);
}

void HumanizerEngine::sendPitchBend (juce::MidiBuffer& output, int channel, int value, int offset)
{
    const juce::uint8 bytes[] = { (juce::uint8) (0xE0 | juce::jlimit (0, 15, channel - 1)),
                                  (juce::uint8) (value & 0x7F),
                                  (juce::uint8) ((value >> 7) & 0x7F) };

    // Generated steps are never before the block; the guard only matters for an event that
    // was already late when it was queued.
    output.addEvent (bytes, 3, std::max (offset, 0));
}

} // namespace tvr
