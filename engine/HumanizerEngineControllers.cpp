// The player's controllers and pitch bend at their due times, the phrase controller steps, and
// the one door every generated controller leaves by (which also drives the vibrato followers).

#include "HumanizerEngine.h"
#include "RoundHalfAway.h"

#include <algorithm>

namespace tvr
{

namespace
{

// A follower is off unless it names a real controller other than the phrase controller, so the
// follower's own value never drives the followers again.
bool isFollower (int follower, int controller) noexcept
{
    return follower >= 0 && follower <= 127 && follower != controller;
}

int followerValue (int scalePct, int offsetSteps, int value) noexcept
{
    return juce::jlimit (0, 127, roundHalfAway ((float) scalePct * (float) value * 0.01f) + offsetSteps);
}

} // namespace

void HumanizerEngine::sendController (juce::MidiBuffer& output, int channel, int controller, int value, int offset)
{
    const int ch = juce::jlimit (1, 16, channel);
    const juce::uint8 bytes[] = { (juce::uint8) (0xB0 | (ch - 1)),
                                  (juce::uint8) (controller & 0x7F),
                                  (juce::uint8) (value & 0x7F) };

    // Generated steps are never before the block; the guard only matters for an event that
    // was already late when it was queued.
    output.addEvent (bytes, 3, std::max (offset, 0));

    if (! phraseOn.load() || controller != phraseCc.load())
        return;

    // Followers mirror whatever phrase controller value leaves the engine, and go through the
    // player-controller path so that lanes on them treat them like the player's own.
    const int depth = depthCc.load();

    if (isFollower (depth, controller))
    {
        const int d = followerValue (depthScale.load(), depthOffset.load(), value);

        if (d != lastDepthOut)
        {
            lastDepthOut = d;
            emitPlayerController (output, juce::MidiMessage::controllerEvent (ch, depth, d), offset);
        }
    }

    const int rate = rateCc.load();

    if (rate != depth && isFollower (rate, controller))
    {
        const int r = followerValue (rateScale.load(), rateOffset.load(), value);

        if (r != lastRateOut)
        {
            lastRateOut = r;
            emitPlayerController (output, juce::MidiMessage::controllerEvent (ch, rate, r), offset);
        }
    }
}

int HumanizerEngine::phraseShaped (int controller, int value, int64_t t) const noexcept
{
    if (! phraseOn.load() || controller != phraseCc.load())
        return value;

    return juce::jlimit (0, 127, roundHalfAway ((float) value * phraseLevel (t)));
}

void HumanizerEngine::emitPhraseStep (juce::MidiBuffer& output, int offset)
{
    if (! phraseOn.load() || playerPhraseValue < 0)
        return;

    const int64_t t = sampleCounter + offset;
    const int controller = phraseCc.load();

    // A lane on the phrase controller owns it during a curve note and while it glides back.
    for (const auto& lane : lanes)
    {
        if (lane.cc.load() != controller)
            continue;

        if ((curveActive && lane.on.load()) || isGlidingTowardPlayer (lane))
            return;
    }

    const int value = phraseShaped (controller, playerPhraseValue, t);

    if (value == lastPhraseOut)
        return;

    if (! curveActive)
    {
        // Lanes on the phrase controller that sit elsewhere glide there instead of jumping.
        bool carried = false;

        for (auto& lane : lanes)
        {
            if (lane.on.load() && lane.cc.load() == controller && lane.glideMs.load() > 0 && lane.lastSent >= 0
                && lane.lastSent != value && glideSamples (lane) > 0 && lane.hasPlayerValue)
            {
                startGlide (lane, t);
                carried = carried || isGlidingTowardPlayer (lane);
            }
        }

        if (carried)
            return;
    }

    sendController (output, playerPhraseChannel, controller, value, offset);
    lastPhraseOut = value;

    for (auto& lane : lanes)
        if (lane.on.load() && lane.cc.load() == controller)
            lane.lastSent = value;
}

void HumanizerEngine::emitPlayerController (juce::MidiBuffer& output, const juce::MidiMessage& message, int offset)
{
    const int64_t t = sampleCounter + offset;
    const int n = message.getControllerNumber();
    const int val = message.getControllerValue();
    const int c = message.getChannel();
    const bool phrase = phraseOn.load();
    const bool isPhraseController = n == phraseCc.load();
    const int shaped = phraseShaped (n, val, t);

    if (isPhraseController)
    {
        playerPhraseValue = val;
        playerPhraseChannel = c;
    }

    bool consumed = false;

    for (auto& lane : lanes)
    {
        if (! lane.on.load() || lane.cc.load() != n)
            continue;

        lane.playerValue = val;
        lane.playerChannel = c;
        lane.hasPlayerValue = true;

        if (curveActive)
        {
            // The lane owns its controller during a curve note; in scale mode the player's value
            // rescales the curve at once.
            consumed = true;

            if (lane.mode.load() == CurveLane::scale)
            {
                const float position = juce::jlimit (0.0f, 1.0f, (float) (t - curveNoteStart) / (float) curveNoteLength);
                const int v = laneOutput (lane, position, t);

                if (v != lane.lastSent)
                {
                    sendController (output, curveChannel, n, v, offset);
                    lane.lastSent = v;
                }
            }
        }
        else if (isGlidingTowardPlayer (lane))
        {
            consumed = true; // the running glide now heads for val
        }
        else if (lane.glideMs.load() > 0 && lane.lastSent >= 0 && shaped != lane.lastSent && glideSamples (lane) > 0)
        {
            startGlide (lane, t);
            consumed = consumed || isGlidingTowardPlayer (lane);
        }
    }

    if (consumed)
        return;

    sendController (output, c, n, shaped, offset);

    if (phrase && isPhraseController)
        lastPhraseOut = shaped;

    for (auto& lane : lanes)
        if (lane.on.load() && lane.cc.load() == n)
            lane.lastSent = shaped;
}

void HumanizerEngine::emitPlayerPitchBend (juce::MidiBuffer& output, const juce::MidiMessage& message, int offset)
{
    const int64_t t = sampleCounter + offset;
    const int b = message.getPitchWheelValue();
    const int c = message.getChannel();
    bool consumed = false;

    for (auto& lane : lanes)
    {
        if (! lane.on.load() || lane.cc.load() != pitchBendTarget)
            continue;

        lane.playerValue = b;
        lane.playerChannel = c;
        lane.hasPlayerValue = true;

        if (curveActive || isGlidingTowardPlayer (lane))
        {
            consumed = true; // owned by the curve note, or the running glide heads for b now
        }
        else if (lane.glideMs.load() > 0 && lane.lastSent >= 0 && b != lane.lastSent && glideSamples (lane) > 0)
        {
            startGlide (lane, t);
            consumed = consumed || isGlidingTowardPlayer (lane);
        }
    }

    if (consumed)
        return;

    output.addEvent (message, offset);

    for (auto& lane : lanes)
        if (lane.on.load() && lane.cc.load() == pitchBendTarget)
            lane.lastSent = b;
}

} // namespace tvr
