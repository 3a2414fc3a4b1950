// The way in: every host event but system exclusive is queued one look-ahead window later, so
// that by the time a note-on is played its note-off has usually arrived and its length is known.

#include "HumanizerEngine.h"
#include "UnitHash.h"

#include <algorithm>
#include <cmath>

namespace tvr
{

namespace
{

bool isQueuedNoteOn (const HumanizerEngine::Event& e) noexcept
{
    return e.noteId != 0 && e.message.isNoteOn();
}

} // namespace

void HumanizerEngine::scheduleIncoming (const juce::MidiBuffer& input, juce::MidiBuffer& output)
{
    const int64_t jitterRange = msToSamples (timingVarMs.load());
    const int keyswitchBelow = keyswitchThreshold.load();

    for (const auto metadata : input)
    {
        if (metadata.numBytes <= 0)
            continue;

        const int pos = metadata.samplePosition;
        const int64_t now = sampleCounter + pos;

        // System exclusive is not humanised and not delayed: straight to the slot at its own
        // position, ahead of anything emitDue adds at that position later in this block.
        if (metadata.data[0] == 0xF0)
        {
            output.addEvent (metadata.data, metadata.numBytes, pos);
            continue;
        }

        // A message of at most 8 bytes lives inside the MidiMessage: no allocation.
        const juce::MidiMessage message (metadata.data, metadata.numBytes, (double) pos);

        int64_t dueTime = now + windowSamples;
        uint32_t noteId = 0;

        if (message.isNoteOn())
        {
            const int ch = message.getChannel() - 1;
            const int note = message.getNoteNumber();

            noteId = nextNoteId++;

            if (note < keyswitchBelow)
            {
                // No jitter, and every later note of the channel waits for it.
                channelBarrier[(size_t) ch] = std::max (channelBarrier[(size_t) ch], dueTime);
            }
            else
            {
                if (jitterRange > 0 && engineIndex != 0)
                {
                    const float s = hash::signedUnit (hash::timingSeed (noteId, (uint32_t) engineIndex));
                    dueTime += std::llround ((double) s * (double) jitterRange);
                }

                // Never together with or before an earlier keyswitch of the channel, nor before
                // the last note-off of the same note (a re-strike must not be cut by it).
                dueTime = std::max (dueTime, std::max (channelBarrier[(size_t) ch],
                                                       lastNoteOffDue[(size_t) ch][(size_t) note]) + 1);
            }

            // A note struck again without a note-off takes the entry over; the earlier note-on
            // keeps an unknown length.
            activeNotes[(size_t) ch][(size_t) note] = { noteId, now, queueWrite, dueTime };
            auto& lastOn = lastNoteOnDue[(size_t) ch][(size_t) note];
            lastOn = std::max (lastOn, dueTime);
        }
        else if (message.isNoteOff (true))
        {
            const int ch = message.getChannel() - 1;
            const int note = message.getNoteNumber();
            auto& entry = activeNotes[(size_t) ch][(size_t) note];

            if (entry.noteId != 0)
            {
                // The note-off keeps the played length after whatever shift its note-on got.
                const int64_t held = now - entry.sourceTime;
                dueTime = entry.dueTime + held;
                noteId = entry.noteId;
                lastNoteOffDue[(size_t) ch][(size_t) note] = dueTime;

                if (entry.queueIndex >= 0 && queue[(size_t) entry.queueIndex].noteId == entry.noteId)
                    queue[(size_t) entry.queueIndex].length = held;

                entry = {};
            }
            else
            {
                // The note-off of a note struck twice ends the earlier strike, which may have
                // been shifted later than the window: it must not come before it. A re-strike of
                // the note comes after it, as after any note-off.
                auto& noteOffDue = lastNoteOffDue[(size_t) ch][(size_t) note];
                dueTime = std::max (dueTime, lastNoteOnDue[(size_t) ch][(size_t) note]);
                noteOffDue = std::max (noteOffDue, dueTime);
            }
        }

        insertIntoQueue (message, dueTime, noteId);
    }
}

void HumanizerEngine::insertIntoQueue (const juce::MidiMessage& message, int64_t dueTime, uint32_t noteId)
{
    if (queueCount == queueCapacity)
    {
        queueRead = (int32_t) ((queueRead + 1) & queueMask);
        --queueCount;
    }

    int32_t j = queueWrite;
    auto& slot = queue[(size_t) j];
    slot.message = message; // copy assignment: frees, never leaks, whatever the slot held
    slot.dueTime = dueTime;
    slot.noteId = noteId;
    slot.length = -1;
    queueWrite = (int32_t) ((queueWrite + 1) & queueMask);
    ++queueCount;

    // Walk the new event back past every event due strictly later, so equal due times keep
    // their arrival order. Each moved note-on keeps its table entry pointing at its slot.
    auto before = [this] (int32_t i) { return (int32_t) ((i - 1) & queueMask); };

    int swaps = 0;
    while (j != queueRead && swaps < maxInsertSwaps
           && queue[(size_t) before (j)].dueTime > queue[(size_t) j].dueTime)
    {
        std::swap (queue[(size_t) before (j)], queue[(size_t) j]);
        updateQueueIndex (j);
        j = before (j);
        ++swaps;
    }

    auto& placed = queue[(size_t) j];

    // Out of swaps with a later event still in front: the new event is raised to play right
    // after it, which keeps the ring in due-time order.
    if (swaps == maxInsertSwaps && j != queueRead && queue[(size_t) before (j)].dueTime > placed.dueTime)
    {
        placed.dueTime = queue[(size_t) before (j)].dueTime;

        // The raised time must reach the tables that hold this event's due time: a note-off is
        // computed from its note-on's entry, so without this a raised note-on released soon
        // after would lose its played length; a keyswitch's barrier and a note-off's time hold
        // later notes of the channel, or the same note, strictly behind them.
        if (placed.noteId != 0)
            raiseNoteTables (placed);
    }

    updateQueueIndex (j);
}

void HumanizerEngine::raiseNoteTables (const Event& raised) noexcept
{
    const auto& message = raised.message;
    const auto ch = (size_t) (message.getChannel() - 1);
    const auto note = (size_t) message.getNoteNumber();

    if (message.isNoteOn())
    {
        if (activeNotes[ch][note].noteId == raised.noteId)
            activeNotes[ch][note].dueTime = raised.dueTime;

        lastNoteOnDue[ch][note] = std::max (lastNoteOnDue[ch][note], raised.dueTime);

        if ((int) note < keyswitchThreshold.load())
            channelBarrier[ch] = std::max (channelBarrier[ch], raised.dueTime);
    }
    else if (message.isNoteOff (true))
    {
        lastNoteOffDue[ch][note] = std::max (lastNoteOffDue[ch][note], raised.dueTime);
    }
}

void HumanizerEngine::updateQueueIndex (int32_t slot) noexcept
{
    const auto& e = queue[(size_t) slot];

    if (! isQueuedNoteOn (e))
        return;

    auto& entry = activeNotes[(size_t) (e.message.getChannel() - 1)][(size_t) e.message.getNoteNumber()];

    if (entry.noteId == e.noteId)
        entry.queueIndex = slot;
}

} // namespace tvr
