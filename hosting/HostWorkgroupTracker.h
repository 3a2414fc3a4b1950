#pragma once

#include "RenderPool.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

// Finds the audio device the host plays through, which the plug-in is not told, and hands that
// device's I/O-thread workgroup to the render pool, so the render workers run as part of the
// device's deadline. Every 2000 ms it scores the running output devices by the block size and
// sample rate the host prepared with, and by being the default output.
//
// Process-wide, held through juce::SharedResourcePointer<HostWorkgroupTracker>; created,
// ticked and destroyed on the message thread. The timer runs everywhere: where the platform
// has no audio devices a tick finds none and leaves the pool alone.
class HostWorkgroupTracker : private juce::Timer
{
public:
    HostWorkgroupTracker();

    // Stops the timer and, when a device workgroup is in use, hands the pool an empty one.
    ~HostWorkgroupTracker() override;

    // Message thread, every 2000 ms: takes the best-matching device over when it, its block size
    // or its rate changed. Public so that tests can tick it without waiting for the timer.
    void timerCallback() override;

    juce::SharedResourcePointer<RenderPool> pool;

    // Written by every prepare, on whichever thread the host prepares on; read once per tick.
    // Relaxed: each is an independent value.
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> blockSize { 0 };

    // The device taken over last (message thread only). deviceId 0: no device workgroup in use.
    std::uint32_t deviceId = 0;
    std::uint32_t deviceFrames = 0;
    double deviceRate = 0.0;
    juce::String deviceName;

    JUCE_DECLARE_NON_COPYABLE (HostWorkgroupTracker)
};
