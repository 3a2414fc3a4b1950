#include "HumanizerEngine.h"
#include "UnitHash.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

// lowbias32 written out again with 64-bit arithmetic, independent of the engine's version.
uint32_t referenceLowbias32 (uint64_t x)
{
    const uint64_t mask = 0xFFFFFFFFull;
    x &= mask;
    x ^= x >> 16;
    x = (x * 0x7FEB352Dull) & mask;
    x ^= x >> 15;
    x = (x * 0x846CA68Bull) & mask;
    x ^= x >> 16;
    return (uint32_t) x;
}

} // namespace

TEST (UnitHash, Lowbias32MatchesTheReference)
{
    static_assert (tvr::hash::lowbias32 (0) == 0);
    // Values worked out by hand outside this code base.
    EXPECT_EQ (tvr::hash::lowbias32 (1u), 0x688990C0u);
    EXPECT_EQ (tvr::hash::lowbias32 (2u), 0xD1132181u);
    EXPECT_EQ (tvr::hash::lowbias32 (42u), 0x172733C2u);
    EXPECT_EQ (tvr::hash::lowbias32 (0xFFFFFFFFu), 0x6768824Au);

    for (uint32_t x : { 1u, 2u, 3u, 42u, 0x9E3779B9u, 0x80000000u, 0xFFFFFFFFu, 123456789u })
        EXPECT_EQ (tvr::hash::lowbias32 (x), referenceLowbias32 (x)) << x;
}

TEST (UnitHash, UnitAndSignedFormsStayInRange)
{
    float lowestU = 1.0f, highestU = 0.0f;
    for (uint32_t i = 0; i < 200000; ++i)
    {
        const uint32_t seed = tvr::hash::timingSeed (i, i % 16);
        const float u = tvr::hash::unit (seed);
        const float s = tvr::hash::signedUnit (seed);
        ASSERT_GE (u, 0.0f);
        ASSERT_LE (u, 1.0f);
        ASSERT_GE (s, -1.0f);
        ASSERT_LE (s, 1.0f);
        lowestU = std::min (lowestU, u);
        highestU = std::max (highestU, u);
    }
    // Spread over the whole range, not stuck in a corner.
    EXPECT_LT (lowestU, 0.001f);
    EXPECT_GT (highestU, 0.999f);

    EXPECT_EQ (tvr::hash::unit (0), 0.0f);
    EXPECT_EQ (tvr::hash::signedUnit (0), -1.0f);
}

TEST (UnitHash, SeedsWrapIn32Bits)
{
    EXPECT_EQ (tvr::hash::timingSeed (1, 0), 0x9E3779B9u + 0xC9804117u);
    EXPECT_EQ (tvr::hash::phraseSeed (2, 3), (uint32_t) (2ull * 0x9E3779B9u + 3ull * 0x85EBCA6Bu));
    const uint32_t b = tvr::hash::curveBase (5, 7, 2);
    EXPECT_EQ (b, (uint32_t) (5ull + 7ull * 8 + 2ull * 0x9E3779B9u));
    EXPECT_EQ (tvr::hash::curveValueSeed (b, 3), (uint32_t) ((uint64_t) b * 0x9E3779B9u + 3ull * 0x0BD794D6u));
    EXPECT_EQ (tvr::hash::curvePositionSeed (b, 3),
               (uint32_t) ((uint64_t) b * 0x9E3779B9u + 0x85EBCA6Bu + 3ull * 0x0BD794D6u));
}

TEST (EngineState, ConstructionValues)
{
    tvr::HumanizerEngine e;
    EXPECT_EQ (e.queue.size(), 16384u);
    EXPECT_EQ (e.queueMask, 16383);
    EXPECT_EQ (e.queue[100].length, -1);
    EXPECT_EQ (e.nextNoteId, 1u);
    EXPECT_EQ (e.lastNoteOffTime, -2305843009213693952LL);
    EXPECT_EQ (e.windowSamples, 1);
    EXPECT_EQ (e.thresholdSamples, 1);
    EXPECT_EQ (e.sampleRate, 44100.0);
    EXPECT_EQ (e.octavePct.load(), 25);
    EXPECT_EQ (e.depthCc.load(), -1);
    for (const auto& lane : e.lanes)
    {
        EXPECT_FALSE (lane.on.load());
        EXPECT_EQ (lane.cc.load(), 1);
        EXPECT_EQ (lane.glideMs.load(), 30);
        EXPECT_EQ (lane.lastSent, -1);
        EXPECT_EQ (lane.playerValue, 127);
        EXPECT_EQ (lane.sharedCurve, nullptr);
    }
}

TEST (EngineState, ResetClearsStateAndKeepsSettings)
{
    tvr::BreakpointCurve curve;
    tvr::HumanizerEngine e;

    e.engineIndex = 5;
    e.sampleRate = 48000.0;
    e.windowSamples = 240000;
    e.thresholdSamples = 24000;
    e.timingVarMs = 20;
    e.phraseOn = true;
    e.gapMs = 250;
    e.lanes[3].on = true;
    e.lanes[3].cc = tvr::pitchBendTarget;
    e.lanes[3].sharedCurve = &curve;

    // Everything a run leaves behind.
    e.sampleCounter = 123456;
    e.nextNoteId = 77;
    e.queueRead = 10;
    e.queueWrite = 12;
    e.queueCount = 2;
    e.heldNotes = 3;
    e.inPhrase = true;
    e.levelTo = 0.4f;
    e.fadeEnd = 99;
    e.playerPhraseValue = 64;
    e.curveActive = true;
    e.curveNoteLength = 500;
    e.gliding = true;
    e.nextPhraseStep = 4096;
    e.activeNotes[2][60] = { 9, 100, 4, 300 };
    e.lastNoteOffDue[2][60] = 700;
    e.channelBarrier[2] = 800;
    e.lanes[3].lastSent = 40;
    e.lanes[3].hasPlayerValue = true;
    e.lanes[3].noteCurveCount = 3;
    e.queue[10].dueTime = 555;

    e.reset();

    EXPECT_EQ (e.sampleCounter, 0);
    EXPECT_EQ (e.nextNoteId, 1u);
    EXPECT_EQ (e.queueCount, 0);
    EXPECT_EQ (e.queueRead, 0);
    EXPECT_EQ (e.queueWrite, 0);
    EXPECT_EQ (e.heldNotes, 0);
    EXPECT_FALSE (e.inPhrase);
    EXPECT_EQ (e.levelTo, 1.0f);
    EXPECT_EQ (e.fadeEnd, 0);
    EXPECT_EQ (e.playerPhraseValue, -1);
    EXPECT_FALSE (e.curveActive);
    EXPECT_EQ (e.curveNoteLength, 1);
    EXPECT_FALSE (e.gliding);
    EXPECT_EQ (e.nextPhraseStep, 0);
    EXPECT_EQ (e.activeNotes[2][60].noteId, 0u);
    EXPECT_EQ (e.activeNotes[2][60].queueIndex, -1);
    EXPECT_EQ (e.lastNoteOffDue[2][60], 0);
    EXPECT_EQ (e.channelBarrier[2], 0);
    EXPECT_EQ (e.lanes[3].lastSent, -1);
    EXPECT_FALSE (e.lanes[3].hasPlayerValue);
    EXPECT_EQ (e.lanes[3].noteCurveCount, 0);
    EXPECT_EQ (e.queue[10].dueTime, 555); // storage untouched

    EXPECT_EQ (e.engineIndex, 5);
    EXPECT_EQ (e.sampleRate, 48000.0);
    EXPECT_EQ (e.windowSamples, 240000);
    EXPECT_EQ (e.thresholdSamples, 24000);
    EXPECT_EQ (e.timingVarMs.load(), 20);
    EXPECT_TRUE (e.phraseOn.load());
    EXPECT_EQ (e.gapMs.load(), 250);
    EXPECT_TRUE (e.lanes[3].on.load());
    EXPECT_EQ (e.lanes[3].cc.load(), tvr::pitchBendTarget);
    EXPECT_EQ (e.lanes[3].sharedCurve, &curve);

    // The first note-on after reset gets identifier 1, under the settings written before it.
    juce::MidiBuffer in, out;
    in.addEvent (juce::MidiMessage::noteOn (3, 70, (juce::uint8) 90), 7);
    e.timingVarMs = 0;
    e.scheduleIncoming (in, out);
    ASSERT_EQ (e.queueCount, 1);
    EXPECT_EQ (e.queue[0].noteId, 1u);
    EXPECT_EQ (e.queue[0].dueTime, 7 + 240000);
    EXPECT_EQ (e.activeNotes[2][70].noteId, 1u);
    EXPECT_EQ (e.activeNotes[2][70].queueIndex, 0);
    EXPECT_EQ (e.nextNoteId, 2u);
}

TEST (EngineState, MillisecondsBecomeSamplesRoundedHalfAway)
{
    tvr::HumanizerEngine e;
    e.sampleRate = 48000.0;
    EXPECT_EQ (e.msToSamples (30), 1440);
    EXPECT_EQ (e.msToSamples (0), 0);
    e.sampleRate = 44100.0;
    EXPECT_EQ (e.msToSamples (1), 44); // 44.1
    e.sampleRate = 500.0; // 1 ms is half a sample: away from zero both ways
    EXPECT_EQ (e.msToSamples (1), 1);
    EXPECT_EQ (e.msToSamples (-1), -1);
}
