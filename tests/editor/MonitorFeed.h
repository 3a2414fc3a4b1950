#pragma once

// Feeding the monitor page: records written into the processor's ring as its audio thread writes
// them, a dense performance played through the real processor with lanes and phrase shaping on,
// and running JUCE's message loop on this thread (the test's message thread) while waiting.

#include "DensePerformance.h"
#include "TavroLuneProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace juce
{
// JUCE's own Linux message loop step, also used by its plug-in wrappers' message thread.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tvr::test
{

// Writes one record the way the processor's writer does: dropped when the ring is full.
inline bool pushRecord (TavroLuneProcessor& p, const MonitorEvent& record)
{
    const auto scope = p.monitorFifo.write (1);
    if (scope.blockSize1 > 0)
        p.monitorEvents[(size_t) scope.startIndex1] = record;
    else if (scope.blockSize2 > 0)
        p.monitorEvents[(size_t) scope.startIndex2] = record;
    return scope.blockSize1 + scope.blockSize2 > 0;
}

// Runs the message loop until `done` holds, for at most 30 s (a bound for a broken page, not a
// timing claim). A ticking timer of its own keeps the loop from sleeping on an empty queue.
inline bool runMessagesUntil (const std::function<bool()>& done)
{
    struct Tick : juce::Timer
    {
        void timerCallback() override {}
    } tick;
    tick.startTimer (5);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        juce::dispatchNextMessageOnSystemQueue (false);
    }
    return true;
}

// Runs the message loop until a probe timer of the given period has fired once. JUCE fires due
// timers in the order they fall due, so a running timer of a shorter period has ticked by then.
inline bool letTimerPeriodsPass (int periodMs)
{
    struct Probe : juce::Timer
    {
        void timerCallback() override
        {
            fired = true;
            stopTimer();
        }
        bool fired = false;
    } probe;
    probe.startTimer (periodMs);
    return runMessagesUntil ([&] { return probe.fired; });
}

inline void setRaw (TavroLuneProcessor& p, const juce::String& identifier, float value)
{
    p.parameters.getRawParameterValue (identifier)->store (value);
}

// The live set-up of the pictures: a 0.5 s humanising window, four lanes (expression, breath,
// brightness, pitch bend) and the phrase controller on the modulation wheel with a vibrato depth
// follower: six tracks, all of them moved by the dense performance.
inline void configureLiveMonitor (TavroLuneProcessor& p, double rate, int blockSize)
{
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);
    setRaw (p, "window", 0.5f);
    const int targets[] = { 11, 2, 74, tvr::pitchBendTarget };
    for (int lane = 0; lane < 8; ++lane)
    {
        setRaw (p, TavroLuneProcessor::laneParamID (lane, "on"), lane < 4 ? 1.0f : 0.0f);
        if (lane < 4)
            setRaw (p, TavroLuneProcessor::laneParamID (lane, "cc"), (float) targets[lane]);
    }
    setRaw (p, "phrase_on", 1.0f);
    setRaw (p, "phrase_cc", 1.0f);
    setRaw (p, "phrase_depth_cc", 21.0f);
}

// Plays the dense performance through processBlock from sample `start` for `numSamples`, calling
// `everyTick` after each 33 ms worth of audio (the page's timer, without waiting for it).
inline int64_t playPerformance (TavroLuneProcessor& p, int64_t start, int64_t numSamples, int blockSize,
                                const std::function<void()>& everyTick)
{
    const DensePerformance performance;
    juce::AudioBuffer<float> audio (2, blockSize);
    const auto tickSamples = (int64_t) (0.033 * p.monitorSampleRate.load());
    int64_t sinceTick = 0;

    for (int64_t t = start; t < start + numSamples; t += blockSize)
    {
        juce::MidiBuffer midi;
        performance.fillBlock (t, blockSize, midi);
        p.processBlock (audio, midi);
        if ((sinceTick += blockSize) >= tickSamples)
        {
            sinceTick -= tickSamples;
            everyTick();
        }
    }
    return start + numSamples;
}

} // namespace tvr::test
