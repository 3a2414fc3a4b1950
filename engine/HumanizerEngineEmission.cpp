// The way out: three clocks merged in time order within one block. The curve clock (lane steps
// and glides), the phrase clock (phrase controller steps) and the queue of delayed events.

#include "HumanizerEngine.h"

#include <algorithm>
#include <limits>

namespace tvr
{

void HumanizerEngine::emitDue (juce::MidiBuffer& output, int numSamples)
{
    constexpr auto never = std::numeric_limits<int64_t>::max();
    const int64_t end = sampleCounter + numSamples;

    // Read once: whether the phrase clock ticks is fixed for the whole block.
    const bool phraseClock = phraseOn.load();

    // The phrase clock never replays time it missed while phrase shaping was off.
    if (phraseClock && nextPhraseStep < sampleCounter)
        nextPhraseStep = sampleCounter;

    for (;;)
    {
        const int64_t tq = queueCount > 0 ? queue[(size_t) queueRead].dueTime : never;
        const int64_t tc = (curveActive || gliding) ? nextCurveStep : never;
        const int64_t tp = phraseClock ? nextPhraseStep : never;

        if (std::min ({ tq, tc, tp }) >= end)
            return;

        // On equal times: curve step, then phrase step, then the queued event, so the values
        // generated for a moment are in the buffer before the note played at that moment.
        if (tc <= tq && tc <= tp)
        {
            runCurveClock (output, tc);
            nextCurveStep += stepInterval;
        }
        else if (tp <= tq)
        {
            emitPhraseStep (output, (int) (tp - sampleCounter));
            nextPhraseStep += stepInterval;
        }
        else
        {
            // Taken out first: the searches the event's playing runs see only what follows it.
            const auto& event = queue[(size_t) queueRead];
            queueRead = (int32_t) ((queueRead + 1) & queueMask);
            --queueCount;
            playEvent (output, event, (int) std::max (event.dueTime - sampleCounter, (int64_t) 0));
        }
    }
}

void HumanizerEngine::runCurveClock (juce::MidiBuffer& output, int64_t tc)
{
    const int offset = (int) (tc - sampleCounter);

    if (curveActive)
    {
        const float position = juce::jlimit (0.0f, 1.0f, (float) (tc - curveNoteStart) / (float) curveNoteLength);
        emitCurveStep (output, offset, position, false, findNextNote (tc));
        return;
    }

    if (sampleCounter + offset >= glideEnd)
    {
        gliding = false;
        return;
    }

    emitGlideStep (output, offset);
}

int64_t HumanizerEngine::findNextNote (int64_t tc) const noexcept
{
    int64_t lookAhead = 0;
    for (const auto& lane : lanes)
        if (lane.on.load())
            lookAhead = std::max (lookAhead, glideSamples (lane));

    if (lookAhead == 0 || queueCount == 0)
        return -1;

    const int64_t horizon = tc + lookAhead;
    const int64_t longNote = std::min (windowSamples, thresholdSamples);
    const int keyswitchBelow = keyswitchThreshold.load();
    const int limit = std::min (queueCount, (int32_t) nextNoteSearchLimit);

    for (int i = 0; i < limit; ++i)
    {
        const auto& e = queue[(size_t) ((queueRead + i) & queueMask)];

        if (e.dueTime > horizon)
            return -1;

        if (e.noteId == 0)
            continue;

        if (e.message.isNoteOff (true))
        {
            // The curve note stops before any later note starts: nothing to glide toward.
            if (e.noteId == curveNoteId)
                return -1;

            continue;
        }

        if (e.message.isNoteOn() && e.dueTime > tc && e.message.getNoteNumber() >= keyswitchBelow)
        {
            // Still held (length unknown): long once it has been held for longNote so far.
            const bool isLong = e.length >= 0 ? e.length >= longNote
                                              : tc - e.dueTime + windowSamples >= longNote;
            if (isLong)
                return e.dueTime;
        }
    }

    return -1;
}

void HumanizerEngine::playEvent (juce::MidiBuffer& output, const Event& event, int offset)
{
    const auto& message = event.message;
    const int64_t d = event.dueTime;

    if (message.isNoteOn() && event.noteId != 0)
    {
        const int note = message.getNoteNumber();

        if (note >= keyswitchThreshold.load())
        {
            phraseUpdate (note, event.noteId, d, event.length);
            emitPhraseStep (output, offset);

            // A note whose length is still unknown is held beyond the window: long too.
            if (event.length < 0 || event.length >= std::min (windowSamples, thresholdSamples))
            {
                curveActive = true;
                curveNoteId = event.noteId;
                curveChannel = message.getChannel();
                curveNoteStart = d;
                curveNoteLength = std::max (event.length >= 0 ? event.length : windowSamples, (int64_t) 1);
                gliding = false;
                nextCurveStep = d + stepInterval;
                emitCurveStep (output, offset, 0.0f, true, -1);
            }
        }

        // After the values generated for it at the same offset.
        output.addEvent (message, offset);
        return;
    }

    if (message.isPitchWheel())
    {
        emitPlayerPitchBend (output, message, offset);
        return;
    }

    if (message.isController())
    {
        emitPlayerController (output, message, offset);
        return;
    }

    if (message.isNoteOff (true))
    {
        if (curveActive && event.noteId == curveNoteId)
        {
            // The lanes' final values come before the note-off.
            emitCurveStep (output, offset, 1.0f, false, -1);
            curveActive = false;

            for (auto& lane : lanes)
                lane.glideFrom = -1;

            // Lanes that moved away from the player's value glide back to it.
            for (auto& lane : lanes)
                if (lane.on.load() && glideSamples (lane) > 0 && lane.lastSent >= 0
                    && (lane.hasPlayerValue || lane.cc.load() == pitchBendTarget))
                    startGlide (lane, d);
        }

        if (message.getNoteNumber() >= keyswitchThreshold.load())
        {
            heldNotes = std::max (heldNotes - 1, 0);
            if (heldNotes == 0)
                lastNoteOffTime = d;
        }

        output.addEvent (message, offset);
        return;
    }

    output.addEvent (message, offset);
}

} // namespace tvr
