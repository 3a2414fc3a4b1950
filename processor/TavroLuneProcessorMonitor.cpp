#include "TavroLuneProcessor.h"

#include "RawParameterValues.h"

#include <cmath>

using tvr::isOn;

namespace
{

int truncatedWithin (const std::atomic<float>* value, int highest) noexcept
{
    return juce::jlimit (0, highest, tvr::truncated (value));
}

// The monitor's view of one MIDI event: controllers, pitch bend and notes, with their channel.
struct Decoded
{
    int type = 0; // status & 0xF0, or 0 for anything not on a channel
    int first = 0, second = 0, channel = 1;
};

Decoded decode (const juce::MidiMessageMetadata& event) noexcept
{
    const auto* data = event.data;
    if (event.numBytes < 3 || data[0] < 0x80 || data[0] >= 0xF0)
        return {};

    return { data[0] & 0xF0, data[1] & 0x7F, data[2] & 0x7F, (data[0] & 0x0F) + 1 };
}

} // namespace

void TavroLuneProcessor::pushMonitorEvent (const MonitorEvent& event) noexcept
{
    // One writer (this audio thread), one reader (the monitor page): the fifo publishes the write
    // index only after the record is complete, and a full ring drops the record.
    const auto scope = monitorFifo.write (1);
    if (scope.blockSize1 > 0)
        monitorEvents[(size_t) scope.startIndex1] = event;
    else if (scope.blockSize2 > 0)
        monitorEvents[(size_t) scope.startIndex2] = event;
}

void TavroLuneProcessor::feedMonitor (juce::int64 blockStart, bool active, const juce::MidiBuffer& incoming,
                                      const juce::MidiBuffer& slotOutput)
{
    bool owned[tvr::pitchBendTarget + 1] = {};

    for (const auto& lane : laneParams)
        if (isOn (lane.on))
            owned[truncatedWithin (lane.cc, tvr::pitchBendTarget)] = true;

    if (isOn (phraseOnParam))
    {
        owned[truncatedWithin (phraseCcParam, 127)] = true;

        for (const auto* follower : { phraseDepthCcParam, phraseRateCcParam })
            if (const int controller = tvr::followerCc (follower); controller >= 0)
                owned[juce::jlimit (0, 127, controller)] = true;
    }

    // Incoming controllers show where the output they cause lands: one window later while active.
    const juce::int64 delay = active ? std::llround ((double) windowParam->load() * getSampleRate()) : 0;

    for (const auto event : incoming)
    {
        const auto e = decode (event);
        const auto time = blockStart + delay + event.samplePosition;

        if (e.type == 0xB0 && owned[e.first])
            pushMonitorEvent ({ time, MonitorEvent::controllerIn, (uint8_t) e.first, (uint8_t) e.second, (uint8_t) e.channel });
        else if (e.type == 0xE0 && owned[tvr::pitchBendTarget])
            pushMonitorEvent ({ time, MonitorEvent::controllerIn, (uint8_t) tvr::pitchBendTarget, (uint8_t) e.second,
                                (uint8_t) e.channel });
    }

    for (const auto event : slotOutput)
    {
        const auto e = decode (event);
        const auto time = blockStart + event.samplePosition;

        if (e.type == 0xB0 && owned[e.first])
            pushMonitorEvent ({ time, MonitorEvent::controllerOut, (uint8_t) e.first, (uint8_t) e.second, (uint8_t) e.channel });
        else if (e.type == 0xE0 && owned[tvr::pitchBendTarget])
            pushMonitorEvent ({ time, MonitorEvent::controllerOut, (uint8_t) tvr::pitchBendTarget, (uint8_t) e.second,
                                (uint8_t) e.channel });
        else if (e.type == 0x90 && e.second > 0)
            pushMonitorEvent ({ time, MonitorEvent::noteOn, (uint8_t) e.first, (uint8_t) e.second, (uint8_t) e.channel });
        else if (e.type == 0x80 || e.type == 0x90)
            pushMonitorEvent ({ time, MonitorEvent::noteOff, (uint8_t) e.first, (uint8_t) e.second, (uint8_t) e.channel });
    }
}
