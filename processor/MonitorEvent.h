#pragma once

#include <cstdint>

// One record of the monitor ring: a controller, pitch bend or note that the monitor page plots.
struct MonitorEvent
{
    enum Kind : uint8_t
    {
        controllerIn = 0,  // an owned controller or pitch bend arriving from the host
        controllerOut = 1, // an owned controller or pitch bend in the monitored slot's MIDI
        noteOn = 2,
        noteOff = 3
    };

    int64_t time = 0;           // on the processor's sample clock
    uint8_t kind = controllerIn;
    uint8_t number = 0;         // controller, 128 for pitch bend, or note
    uint8_t value = 0;          // controller value, pitch wheel >> 7, or velocity
    uint8_t channel = 1;        // 1..16
};
