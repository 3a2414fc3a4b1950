#include "EngineHarness.h"
#include "UnitHash.h"

#include <gtest/gtest.h>

using namespace tvr::test;

namespace
{

// gap 100 ms = 4800 samples, silence 1000 ms = 48000 samples at 48 kHz.
constexpr int64_t gap = 4800;

void queueEvents (tvr::HumanizerEngine& e, const std::vector<Timed>& events)
{
    // Straight into the ring, as if scheduled earlier and still waiting.
    for (const auto& t : events)
        e.insertIntoQueue (t.message, t.time, t.message.isNoteOn() ? e.nextNoteId++ : 0);
}

} // namespace

TEST (PhraseLevel, FollowsRampsAndFades)
{
    tvr::HumanizerEngine e;
    e.levelFrom = 0.5f;
    e.levelTo = 1.5f;
    e.rampStart = 1000;
    e.rampEnd = 2000;

    struct Case
    {
        int64_t t;
        float level;
    };

    for (const auto c : { Case { 0, 0.5f }, Case { 1000, 0.5f }, Case { 1250, 0.75f }, Case { 1500, 1.0f },
                          Case { 1999, 0.5f + 1.0f * (999.0f / 1000.0f) }, Case { 2000, 1.5f }, Case { 90000, 1.5f } })
        EXPECT_FLOAT_EQ (e.phraseLevel (c.t), c.level) << "ramp at " << c.t;

    e.fadeStart = 3000;
    e.fadeEnd = 4000;
    for (const auto c : { Case { 1500, 1.0f }, Case { 2999, 1.5f }, Case { 3000, 1.5f }, Case { 3500, 0.75f },
                          Case { 3999, (1.0f - 999.0f / 1000.0f) * 1.5f }, Case { 4000, 0.0f }, Case { 1 << 30, 0.0f } })
        EXPECT_FLOAT_EQ (e.phraseLevel (c.t), c.level) << "fade at " << c.t;

    // Empty windows are no windows.
    e.fadeEnd = e.fadeStart;
    e.rampEnd = e.rampStart;
    EXPECT_FLOAT_EQ (e.phraseLevel (1500), 1.5f);
    EXPECT_FLOAT_EQ (e.phraseLevel (3500), 1.5f);
}

TEST (PhraseTracking, PhraseEndIsDecidedOnWhatIsQueued)
{
    struct Case
    {
        const char* what;
        std::vector<Timed> queued;
        int fillers; // controllers due within the horizon, queued after `queued`
        bool fades;
    };

    // The note under test is due at 10000 with a length of 4800: horizon 10000 + 4800 + gap.
    const int64_t horizon = 10000 + 4800 + gap;
    const Case cases[] = {
        { "empty ring", {}, 0, true },
        { "next note within the gap", { { horizon, on (1, 64) } }, 0, false },
        { "next note beyond the gap", { { horizon + 1, on (1, 64) } }, 0, true },
        { "a keyswitch does not continue it", { { 12000, on (1, 5) } }, 0, true },
        { "a chord note at the same time does not count", { { 10000, on (1, 67) } }, 0, true },
        { "1024 queued, all examined", {}, 1024, true },
        { "1025 queued, search cut short", {}, 1025, false },
        { "decided before the search limit", { { 10001, on (1, 64) } }, 1100, false },
    };

    for (const auto& c : cases)
    {
        EngineHarness h;
        tvr::HumanizerEngine& e = h.engine;
        e.sampleCounter = 10000;
        std::vector<Timed> fillers;
        for (int i = 0; i < c.fillers; ++i)
            fillers.push_back ({ 10001 + i % 500, cc (1, 7, i % 128) });
        queueEvents (e, c.queued);
        queueEvents (e, fillers);

        e.phraseUpdate (60, 999, 10000, 4800);

        EXPECT_TRUE (e.inPhrase) << c.what << ": the first note after reset starts a phrase";
        if (c.fades)
        {
            EXPECT_EQ (e.fadeStart, 10000 + 2400) << c.what;
            EXPECT_EQ (e.fadeEnd, 10000 + 4800) << c.what;
        }
        else
        {
            EXPECT_EQ (e.fadeEnd, 0) << c.what;
        }
    }
}

TEST (PhraseTracking, ContinuingNotesRampWithThePitchContour)
{
    EngineHarness h;
    auto& e = h.engine;
    e.octavePct = 25;

    // Start after a long silence (reset puts the last note-off far in the past).
    queueEvents (e, { { 2000, on (1, 72) } });
    e.phraseUpdate (60, 1, 0, 1000);
    EXPECT_TRUE (e.inPhrase);
    EXPECT_EQ (e.phraseStartNote, 60);
    EXPECT_EQ (e.levelTo, 1.0f);
    EXPECT_EQ (e.fadeEnd, 0);
    EXPECT_EQ (e.heldNotes, 1);

    // Overlapping next note, an octave up: ramp from the current level to 1.25 over half its length.
    e.queueRead = e.queueWrite; // the next note has been played: nothing queued
    e.queueCount = 0;
    e.phraseUpdate (72, 2, 500, 3000);
    EXPECT_TRUE (e.inPhrase);
    EXPECT_EQ (e.levelFrom, 1.0f);
    EXPECT_FLOAT_EQ (e.levelTo, 1.25f);
    EXPECT_EQ (e.rampStart, 500);
    EXPECT_EQ (e.rampEnd, 2000);
    EXPECT_EQ (e.fadeStart, 2000); // nothing queued: the phrase fades over its second half
    EXPECT_EQ (e.fadeEnd, 3500);

    // Half an octave above the start gives half the change: the division is not an integer one.
    e.heldNotes = 0;
    e.lastNoteOffTime = 3500;
    e.phraseUpdate (66, 3, 3500 + gap, 100);
    EXPECT_FLOAT_EQ (e.levelFrom, 0.0f) << "continues from the faded level";
    EXPECT_FLOAT_EQ (e.levelTo, 1.125f);
    EXPECT_EQ (e.rampEnd, 3500 + gap + 50);

    // A pause longer than the gap but shorter than the silence leaves the phrase.
    e.heldNotes = 0;
    e.lastNoteOffTime = 10000;
    e.phraseUpdate (80, 4, 10000 + gap + 1, 0);
    EXPECT_FALSE (e.inPhrase);
    EXPECT_FLOAT_EQ (e.levelTo, 1.0f);
    EXPECT_EQ (e.rampEnd, 10000 + gap + 2) << "at least one sample of ramp";
    EXPECT_EQ (e.fadeEnd, 0) << "no phrase, no fade";

    // Notes while no phrase runs keep it left; a silence starts the next one.
    e.heldNotes = 0;
    e.lastNoteOffTime = 20000;
    e.phraseUpdate (80, 5, 20000 + 10, 100);
    EXPECT_FALSE (e.inPhrase);
    e.heldNotes = 0;
    e.phraseUpdate (50, 6, 20000 + 48000, 100);
    EXPECT_TRUE (e.inPhrase);
    EXPECT_EQ (e.phraseStartNote, 50);
}

TEST (PhraseTracking, VariationAppliesToEveryEngineButTheFirst)
{
    for (int index : { 0, 4, 11 })
    {
        EngineHarness h;
        auto& e = h.engine;
        e.engineIndex = index;
        e.phraseVariationPct = 50;
        e.phraseUpdate (60, 1, 0, 1000);
        e.phraseUpdate (72, 2, 100, 1000); // held over: continues

        float expected = 1.25f;
        if (index != 0)
            expected = (0.5f * tvr::hash::signedUnit (tvr::hash::phraseSeed (2, (uint32_t) index)) + 1.0f) * 0.25f + 1.0f;
        EXPECT_FLOAT_EQ (e.levelTo, expected) << "engine " << index;
    }
}

TEST (PhraseTracking, RunsForEveryOrdinaryNoteEvenWithPhraseShapingOff)
{
    EngineHarness h;
    h.engine.phraseOn = false;
    h.run ({ { 0, on (1, 60) }, { 100, on (1, 5) }, { 200, on (1, 64) } }, 24000 + 300);
    EXPECT_TRUE (h.engine.inPhrase);
    EXPECT_EQ (h.engine.heldNotes, 2) << "the keyswitch is not counted";
    EXPECT_EQ (h.engine.phraseStartNote, 60);

    h.run ({ { 24400, off (1, 60) }, { 24401, off (1, 5) }, { 24402, off (1, 64) }, { 24403, off (1, 70) } },
           2 * 24000 + 500);
    EXPECT_EQ (h.engine.heldNotes, 0) << "never below zero";
    EXPECT_EQ (h.engine.lastNoteOffTime, 24403 + 24000) << "an unmatched note-off at zero sets it too";
}
