// Phrase tracking: runs of ordinary notes within the gap form a phrase that starts after a
// silence; the phrase level L(t) follows the pitch contour and fades out over the last note.

#include "HumanizerEngine.h"
#include "UnitHash.h"

#include <algorithm>

namespace tvr
{

void HumanizerEngine::phraseUpdate (int note, uint32_t noteId, int64_t dueTime, int64_t length) noexcept
{
    const int64_t d = dueTime;
    int64_t len = length >= 0 ? length : windowSamples;
    const int64_t gap = msToSamples (gapMs.load());
    const int64_t silence = msToSamples (silenceMs.load());

    // Decided on what is queued now, before this note changes the state.
    const bool endsHere = phraseEndsWith (d, len, gap);
    const int64_t sinceLastOff = heldNotes > 0 ? 0 : d - lastNoteOffTime;
    const float current = phraseLevel (d);

    ++heldNotes;

    len = std::max (len, (int64_t) 1);
    const int64_t mid = d + len / 2;

    fadeStart = fadeEnd = 0;

    if (inPhrase && sinceLastOff <= gap)
    {
        // Continuing: ramp to the level of this note's distance from the phrase's first note.
        float target = 1.0f + ((float) (note - phraseStartNote) / 12.0f) * ((float) octavePct.load() * 0.01f);
        const float variation = (float) phraseVariationPct.load() * 0.01f;

        if (variation > 0.0f && engineIndex != 0)
        {
            const float s = hash::signedUnit (hash::phraseSeed (noteId, (uint32_t) engineIndex));
            target = (variation * s + 1.0f) * (target - 1.0f) + 1.0f;
        }

        levelFrom = current;
        levelTo = std::max (target, 0.0f);
        rampStart = d;
        rampEnd = std::max (d + 1, mid);
    }
    else if (sinceLastOff >= silence)
    {
        inPhrase = true;
        phraseStartNote = note;
        levelFrom = levelTo = 1.0f;
        rampStart = rampEnd = d;
    }
    else
    {
        // A pause between gap and silence: out of the phrase, back to the plain level.
        inPhrase = false;
        levelFrom = current;
        levelTo = 1.0f;
        rampStart = d;
        rampEnd = std::max (d + 1, mid);
    }

    if (inPhrase && endsHere)
    {
        fadeStart = mid;
        fadeEnd = std::max (d + len, mid + 1);
    }
}

bool HumanizerEngine::phraseEndsWith (int64_t dueTime, int64_t length, int64_t gap) const noexcept
{
    const int64_t horizon = dueTime + length + gap;
    const int keyswitchBelow = keyswitchThreshold.load();
    const int limit = std::min (queueCount, (int32_t) phraseEndSearchLimit);

    for (int i = 0; i < limit; ++i)
    {
        const auto& e = queue[(size_t) ((queueRead + i) & queueMask)];

        if (e.dueTime > horizon)
            return true;

        if (e.noteId != 0 && e.dueTime > dueTime && e.message.isNoteOn()
            && e.message.getNoteNumber() >= keyswitchBelow)
            return false;
    }

    // Nothing decided: the phrase ends only when every queued event was looked at.
    return queueCount <= phraseEndSearchLimit;
}

float HumanizerEngine::phraseLevel (int64_t t) const noexcept
{
    if (fadeEnd > fadeStart && t >= fadeStart)
    {
        if (t >= fadeEnd)
            return 0.0f;

        return (1.0f - (float) (t - fadeStart) / (float) (fadeEnd - fadeStart)) * levelTo;
    }

    if (t < rampEnd && rampEnd > rampStart)
    {
        if (t <= rampStart)
            return levelFrom;

        return levelFrom + (levelTo - levelFrom) * ((float) (t - rampStart) / (float) (rampEnd - rampStart));
    }

    return levelTo;
}

} // namespace tvr
