/*
 * Turns one block of host MIDI into sound from the hosted slots. Parameter values are first copied
 * into the rack and the engines, then the bypass, transport and offline state decide whether the
 * block is active. If it is, each engine schedules the shared input and emits into its own slot's
 * MIDI buffer; if not, each slot gets the input unchanged. The rack renders last, from those
 * buffers, while lastActive and lastNonRealtime carry over to the next block so that only changes
 * are acted on.
 */
#include "TavroLuneProcessor.h"

#include "RawParameterValues.h"

#include <cmath>

using tvr::followerCc;
using tvr::isOn;
using tvr::truncated;

namespace
{

// The cut-off makes the bottom of the volume range true silence: -60 dB gives 0, not the 0.001 the
// formula would yield. Above it, 0 dB gives 1 and -6 dB about 0.5.
float decibelsToGain (float decibels) noexcept
{
    return decibels > -60.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

} // namespace

void TavroLuneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // Whatever audio arrives in the buffer is discarded, so the rack starts from silence.
    buffer.clear();

    // The host's offline flag reaches the hosted plug-ins only when the rack lock is free; a busy
    // lock hands it over again in a later block.
    const bool offline = isNonRealtime();
    if (offline != lastNonRealtime && rack.setNonRealtime (offline))
        lastNonRealtime = offline;

    for (int i = 0; i < numSlots; ++i)
        rack.slots[(size_t) i].targetGain.store (decibelsToGain (slotVolParams[(size_t) i]->load()));
    rack.masterTargetGain.store (decibelsToGain (masterVolParam->load()));
    rack.parallelRendering.store (isOn (multicoreParam));

    // Read once, so that every engine gets the same values (they all run at the prepared rate).
    const auto windowSamples = windowInSamples (engines.front()->sampleRate);
    const auto thresholdSamples = thresholdInSamples (engines.front()->sampleRate);
    const int timingVar = truncated (timingVarParam);
    const bool phraseOn = isOn (phraseOnParam);
    const int phraseCc = truncated (phraseCcParam);
    const int gap = truncated (phraseGapParam);
    const int silence = truncated (phraseSilenceParam);
    const int octave = truncated (phraseOctaveParam);
    const int keyswitch = truncated (phraseLowParam);
    const int phraseVariation = truncated (phraseVariationParam);
    // The follower CCs can come back negative, which feedMonitor takes as no controller to watch.
    const int depthCc = followerCc (phraseDepthCcParam);
    const int depthScale = truncated (phraseDepthScaleParam);
    const int depthOffset = truncated (phraseDepthOffsetParam);
    const int rateCc = followerCc (phraseRateCcParam);
    const int rateScale = truncated (phraseRateScaleParam);
    const int rateOffset = truncated (phraseRateOffsetParam);

    for (auto& engine : engines)
    {
        engine->windowSamples = windowSamples;
        engine->thresholdSamples = thresholdSamples;
        engine->timingVarMs.store (timingVar);
        engine->phraseOn.store (phraseOn);
        engine->phraseCc.store (phraseCc);
        engine->gapMs.store (gap);
        engine->silenceMs.store (silence);
        engine->octavePct.store (octave);
        engine->keyswitchThreshold.store (keyswitch);
        engine->phraseVariationPct.store (phraseVariation);
        engine->depthCc.store (depthCc);
        engine->depthScale.store (depthScale);
        engine->depthOffset.store (depthOffset);
        engine->rateCc.store (rateCc);
        engine->rateScale.store (rateScale);
        engine->rateOffset.store (rateOffset);

        // Lanes are paired by index, so engine->lanes must hold at least as many entries as
        // laneParams.
        for (size_t k = 0; k < laneParams.size(); ++k)
        {
            const auto& from = laneParams[k];
            auto& lane = engine->lanes[k];
            lane.on.store (isOn (from.on));
            lane.cc.store (truncated (from.cc));
            lane.mode.store (truncated (from.mode));
            lane.min.store (truncated (from.min));
            lane.max.store (truncated (from.max));
            lane.glideMs.store (truncated (from.glide));
            lane.variationPct.store (truncated (from.variation));
        }
    }

    // No play head, or one without a position, counts as playing.
    bool playing = true;
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            playing = position->getIsPlaying();

    // Bypass overrides everything else. With playback only on and the transport stopped, a live
    // block is inactive, but an offline render still counts as active.
    const bool active = ! globalBypass.load() && (! isOn (playbackOnlyParam) || playing || offline);

    for (auto& slotBuffer : slotMidi)
        slotBuffer.clear();

    // Runs on a change in either direction. The all-notes-off events must go in before any others,
    // because a MidiBuffer keeps events at the same sample in the order they were added; a note
    // starting at sample 0 then survives them.
    if (active != lastActive)
    {
        lastActive = active;

        for (auto& engine : engines)
            engine->reset();

        // Silence whatever the hosted instruments still hold, ahead of everything else.
        for (auto& slotBuffer : slotMidi)
            for (int channel = 1; channel <= 16; ++channel)
                slotBuffer.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
    }

    if (active)
    {
        // Engine i writes to slot i. The counter moves on only after both calls, so scheduling and
        // emitting start from the same block position.
        for (size_t i = 0; i < engines.size(); ++i)
        {
            auto& engine = *engines[i];
            engine.scheduleIncoming (midiMessages, slotMidi[i]);
            engine.emitDue (slotMidi[i], n);
            engine.sampleCounter += n;
        }
    }
    else
    {
        for (auto& slotBuffer : slotMidi)
            slotBuffer.addEvents (midiMessages, 0, n, 0);
    }

    // Must run before the clock advances and before midiMessages is cleared, since event times
    // count from this block's start. With a 5 s window at 48 kHz, an active block starting at
    // 48000 shows an incoming controller at sample 10 at 48000 + 240000 + 10.
    if (monitorActive.load())
        feedMonitor (sampleClock.load(), active, midiMessages,
                     slotMidi[(size_t) juce::jlimit (0, numSlots - 1, monitoredSlot.load())]);

    // Advances in inactive blocks too, unlike the engines' sampleCounter, so monitor times keep
    // moving forward.
    sampleClock.fetch_add (n);

    rack.process (buffer, slotMidi.data(), getPlayHead());

    // The input has been consumed by now; emptying it keeps it from being passed on as this
    // plug-in's MIDI output.
    midiMessages.clear();
}
