#include "InstrumentRack.h"

namespace
{

double ticksToMs (juce::int64 start, juce::int64 end) noexcept
{
    return (double) (end - start) / (double) juce::Time::getHighResolutionTicksPerSecond() * 1000.0;
}

// Raises a peak to value; each render thread only ever raises its own slot's entry, but the rack's
// peak is shared with the editor, which takes it with exchange (0).
void raiseToAtLeast (std::atomic<float>& peak, float value) noexcept
{
    auto current = peak.load();
    while (value > current && ! peak.compare_exchange_weak (current, value))
    {
    }
}

// Controller, channel pressure and pitch bend: the messages that JUCE's VST3 hosting turns into
// parameter changes.
bool isControlMessage (const juce::uint8* data) noexcept
{
    const auto type = data[0] & 0xF0;
    return type == 0xB0 || type == 0xD0 || type == 0xE0;
}

// Audio thread, real-time safe: the events of in that lie in the block, as the slot's instrument
// is to get them. It counts the notes the instrument sounds; a note-off passes only for one of
// them, and "all notes off" and "all sound off" become note-offs for every one on their channel,
// each note-on ended once. Control messages pass only to an instrument that can take them.
void passToInstrument (InstrumentRack::Slot& slot, const juce::MidiBuffer& in, int numSamples)
{
    for (const auto event : in)
    {
        if (event.samplePosition < 0 || event.samplePosition >= numSamples || event.numBytes < 1)
            continue;

        const auto* data = event.data;
        const auto type = data[0] & 0xF0;
        const auto channel = data[0] & 0x0F;
        auto& held = slot.heldNotes[(size_t) channel];

        if ((type == 0x80 || type == 0x90) && event.numBytes >= 3)
        {
            auto& count = held[(size_t) (data[1] & 0x7F)];

            if (type == 0x90 && data[2] > 0)
                count = (juce::uint8) juce::jmin (count + 1, 255);
            else if (count > 0)
                --count;
            else
                continue; // that note is not sounding: ended already, or never sent

            slot.midi.addEvent (data, event.numBytes, event.samplePosition);
            continue;
        }

        if (type == 0xB0 && event.numBytes >= 3 && (data[1] == 123 || data[1] == 120))
        {
            for (int note = 0; note < 128; ++note)
            {
                const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };
                for (auto& count = held[(size_t) note]; count > 0; --count)
                    slot.midi.addEvent (noteOff, 3, event.samplePosition);
            }
            continue;
        }

        if (isControlMessage (data) && ! slot.instrumentTakesControlMessages)
            continue;

        slot.midi.addEvent (data, event.numBytes, event.samplePosition);
    }
}

// The render pool's task: one slot of one rack.
void renderTask (void* context, int slot, int numSamples, const juce::MidiBuffer& midi)
{
    static_cast<InstrumentRack*> (context)->renderSlot ((std::size_t) slot, numSamples, midi);
}

} // namespace

void InstrumentRack::process (juce::AudioBuffer<float>& out, const juce::MidiBuffer* perSlotMidi, juce::AudioPlayHead* playHead)
{
    const juce::ScopedTryLock sl (lock);
    if (! sl.isLocked() || ! prepared)
        return;

    const int n = out.getNumSamples();
    if (n <= blockSize)
    {
        renderAndMix (out, perSlotMidi, playHead);
        return;
    }

    // A host that passes more than it prepared for: the slot buffers only hold blockSize samples,
    // so the block is rendered in pieces that fit, each with its own share of the MIDI. The
    // pieces refer to out through its read pointers: taking the write pointers would mark it as
    // not clear before its flag is read.
    const bool wasClear = out.hasBeenCleared();
    auto* const* channels = const_cast<float* const*> (out.getArrayOfReadPointers());

    for (int start = 0; start < n; start += blockSize)
    {
        const int length = juce::jmin (blockSize, n - start);

        for (size_t i = 0; i < pieceMidi.size(); ++i)
        {
            pieceMidi[i].clear();
            pieceMidi[i].addEvents (perSlotMidi[i], start, length, -start);
        }

        juce::AudioBuffer<float> piece (channels, out.getNumChannels(), start, length);
        if (wasClear)
            piece.clear(); // carry the clear flag over, so the master ramp skips silence as usual

        renderAndMix (piece, pieceMidi.data(), playHead);

        if (! piece.hasBeenCleared())
            out.setNotClear();
    }
}

void InstrumentRack::renderAndMix (juce::AudioBuffer<float>& out, const juce::MidiBuffer* perSlotMidi,
                                   juce::AudioPlayHead* playHead)
{
    const int n = out.getNumSamples();

    for (auto& slot : slots)
    {
        if (slot.instrument != nullptr && slot.instrument->getPlayHead() != playHead)
            slot.instrument->setPlayHead (playHead);
        if (slot.insert != nullptr && slot.insert->getPlayHead() != playHead)
            slot.insert->setPlayHead (playHead);
    }

    int occupied[numSlots];
    int count = 0;
    for (int i = 0; i < numSlots; ++i)
        if (slots[(size_t) i].instrument != nullptr)
            occupied[count++] = i;

    const auto start = juce::Time::getHighResolutionTicks();

    auto renderSerially = [&]
    {
        for (int i = 0; i < count; ++i)
            renderSlot ((size_t) occupied[i], n, perSlotMidi[occupied[i]]);
    };

    // The pool only for two slots or more; serially too when every batch entry is busy.
    const bool parallel = count > 1 && parallelRendering.load();
    if (! parallel || ! pool->runBatch (this, renderTask, occupied, perSlotMidi, count, n))
        renderSerially();

    raiseToAtLeast (peakRackMs, (float) ticksToMs (start, juce::Time::getHighResolutionTicks()));

    for (auto& slot : slots)
    {
        const float target = slot.targetGain.load();

        if (slot.instrument != nullptr && out.getNumChannels() >= 1 && n >= 1)
        {
            const float step = (target - slot.lastGain) / (float) n;
            const int sourceChannels = slot.instBuffer.getNumChannels();

            for (int ch = 0; ch < out.getNumChannels(); ++ch)
            {
                const float* source = slot.instBuffer.getReadPointer (juce::jmin (ch, sourceChannels - 1));
                float* dest = out.getWritePointer (ch);
                float gain = slot.lastGain;

                for (int i = 0; i < n; ++i)
                {
                    dest[i] += gain * source[i];
                    gain += step;
                }
            }

            out.setNotClear();
        }

        slot.lastGain = target;
    }

    const float masterTarget = masterTargetGain.load();

    if (out.getNumChannels() >= 1 && n >= 1 && ! out.hasBeenCleared())
    {
        const float step = (masterTarget - masterLastGain) / (float) n;

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            float* dest = out.getWritePointer (ch);
            float gain = masterLastGain;

            for (int i = 0; i < n; ++i)
            {
                dest[i] *= gain;
                gain += step;
            }
        }
    }

    masterLastGain = masterTarget;
}

void InstrumentRack::renderSlot (std::size_t index, int numSamples, const juce::MidiBuffer& in)
{
    auto& slot = slots[index];
    auto& peaks = slotPeaks[index];

    slot.midi.clear();
    passToInstrument (slot, in, numSamples);

    juce::AudioBuffer<float> instOut (slot.instBuffer.getArrayOfWritePointers(), slot.instBuffer.getNumChannels(), numSamples);
    instOut.clear();

    // JUCE's hosting takes a write pointer for every channel of the instance's buses: a buffer
    // with fewer (buses changed since the slot was prepared) is not handed over, and neither is
    // one the plug-in would take for other buses than it has. Silence until the slot is set up
    // for them.
    auto& instrument = *slot.instrument;
    const bool instrumentFits = ! slot.instrumentBusesDiffer
                                && juce::jmax (instrument.getTotalNumInputChannels(), instrument.getTotalNumOutputChannels())
                                       <= instOut.getNumChannels();

    const auto instrumentStart = juce::Time::getHighResolutionTicks();
    if (instrumentFits)
        instrument.processBlock (instOut, slot.midi);

    // A mono instrument sounds on both sides of the stereo mix, and a stereo insert hears it so.
    if (slot.monoInstrument && numSamples > 0)
        instOut.copyFrom (1, 0, instOut, 0, 0, numSamples);

    const auto insertStart = juce::Time::getHighResolutionTicks();
    raiseToAtLeast (peaks.peakInstrumentMs, (float) ticksToMs (instrumentStart, insertStart));

    if (slot.insert == nullptr)
        return;

    auto& insert = *slot.insert;
    const int ins = insert.getTotalNumInputChannels();
    const int outs = insert.getTotalNumOutputChannels();

    if (! slot.insertBusesDiffer && ins >= 1 && outs >= 1 && juce::jmax (ins, outs) <= slot.fxBuffer.getNumChannels())
    {
        juce::AudioBuffer<float> fx (slot.fxBuffer.getArrayOfWritePointers(), juce::jmax (ins, outs), numSamples);
        fx.clear();

        const int instChannels = instOut.getNumChannels();

        if (numSamples > 0)
            for (int ch = 0; ch < juce::jmin (ins, 2, instChannels); ++ch)
                fx.copyFrom (ch, 0, instOut, ch, 0, numSamples);

        insert.processBlock (fx, slot.midi);

        if (numSamples > 0)
        {
            const int back = juce::jmin (outs, instChannels) < 2 ? 1 : 2;
            for (int ch = 0; ch < back; ++ch)
                instOut.copyFrom (ch, 0, fx, ch, 0, numSamples);
        }
    }

    raiseToAtLeast (peaks.peakInsertMs, (float) ticksToMs (insertStart, juce::Time::getHighResolutionTicks()));
}
