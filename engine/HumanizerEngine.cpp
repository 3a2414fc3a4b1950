#include "HumanizerEngine.h"

#include <cmath>

namespace tvr
{

HumanizerEngine::HumanizerEngine()
    : queue ((size_t) queueCapacity)
{
}

void HumanizerEngine::reset() noexcept
{
    for (auto& lane : lanes)
        lane.resetState();

    heldNotes = 0;
    lastNoteOffTime = farPast;
    inPhrase = false;
    phraseStartNote = 60;
    levelFrom = levelTo = 1.0f;
    rampStart = rampEnd = 0;
    fadeStart = fadeEnd = 0;
    playerPhraseValue = -1;
    playerPhraseChannel = 1;
    lastPhraseOut = lastDepthOut = lastRateOut = -1;

    // The ring's storage and the messages left in it are not touched.
    queueRead = queueWrite = queueCount = 0;

    for (auto& channel : activeNotes)
        channel.fill ({});
    for (auto& channel : lastNoteOffDue)
        channel.fill (0);
    for (auto& channel : lastNoteOnDue)
        channel.fill (0);
    channelBarrier.fill (0);

    curveActive = false;
    curveNoteId = 0;
    curveChannel = 1;
    curveNoteStart = 0;
    curveNoteLength = 1;
    gliding = false;
    glideEnd = 0;
    nextCurveStep = 0;
    nextPhraseStep = 0;
    nextNoteId = 1;
    sampleCounter = 0;
}

int64_t HumanizerEngine::msToSamples (int ms) const noexcept
{
    return std::llround ((double) ms * 0.001 * sampleRate);
}

} // namespace tvr
