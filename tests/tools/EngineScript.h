#pragma once

// A whole performance for one engine in text form, and a run of it block by block exactly as the
// processor drives an engine. Used by the engine dump tool and by tests.
//
// The text: one item per line, "#" starts a comment. Settings come first, as "key = value":
//   sampleRate (Hz), blockSize, engineIndex (0..15), window (s), threshold (ms), length (samples
//   to run; default: the last event + one window + one second), timingVarMs, phraseOn, phraseCc,
//   gapMs, silenceMs, octavePct, keyswitchThreshold, phraseVariationPct, depthCc, depthScale,
//   depthOffset, rateCc, rateScale, rateOffset, and per lane k (0..7) laneK.on, laneK.cc
//   (128 = pitch bend), laneK.mode (replace, scale, 0 or 1), laneK.min, laneK.max,
//   laneK.glideMs, laneK.variationPct, laneK.curve (the curve's text form).
// Switches take 0, 1, true, false, on or off. Then the input events, one per line: the absolute
// sample time and the message bytes in hex ("24000 90 3C 64" or "24000 903C64"), times never
// going backwards.

#include "HumanizerEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace tvr::test
{

struct EngineScript
{
    struct Lane
    {
        bool on = false;
        int cc = 1, mode = CurveLane::replace, min = 0, max = 127, glideMs = 30, variationPct = 0;
        juce::String curve; // empty: the default curve
    };

    struct Input
    {
        int64_t time = 0;
        std::vector<juce::uint8> bytes;
    };

    double sampleRate = 48000.0;
    int blockSize = 128;
    int engineIndex = 0;
    double window = 5.0;     // seconds
    double threshold = 500.0; // milliseconds
    int64_t length = -1;

    int timingVarMs = 0;
    bool phraseOn = false;
    int phraseCc = 1, gapMs = 100, silenceMs = 1000, octavePct = 25, keyswitchThreshold = 12,
        phraseVariationPct = 0, depthCc = -1, depthScale = 100, depthOffset = 0, rateCc = -1,
        rateScale = 100, rateOffset = 0;

    std::array<Lane, 8> lanes;
    std::vector<Input> events;
};

// Reads a script. On failure returns false with `error` as "line N: what is wrong".
bool parseEngineScript (const juce::String& text, EngineScript& script, juce::String& error);

// Runs the script through one engine and returns every output event as a line "time BYTES",
// the absolute sample time and the bytes in upper-case hex separated by spaces.
juce::StringArray runEngineScript (const EngineScript& script);

} // namespace tvr::test
