#include "EngineHarness.h"

#include <gtest/gtest.h>

using namespace tvr::test;

namespace
{

constexpr int64_t window = 24000;

bool isOn (const juce::MidiMessage& m) { return m.isNoteOn(); }
bool isOff (const juce::MidiMessage& m) { return m.isNoteOff (true); }

auto isCc (int number)
{
    return [number] (const juce::MidiMessage& m) { return m.isController() && m.getControllerNumber() == number; };
}

void lane (tvr::HumanizerEngine& e, int k, int target, int glideMs = 30)
{
    e.lanes[(size_t) k].on = true;
    e.lanes[(size_t) k].cc = target;
    e.lanes[(size_t) k].glideMs = glideMs;
}

void setCurve (tvr::BreakpointCurve& c, std::vector<tvr::BreakpointCurve::Point> points)
{
    tvr::BreakpointCurve::sanitize (points);
    const juce::SpinLock::ScopedLockType sl (c.lock);
    c.points = std::move (points);
}

} // namespace

TEST (Emission, CurveStepThenPhraseStepThenQueuedEventAtOneSample)
{
    EngineHarness h;
    lane (h.engine, 0, 11);
    h.engine.phraseOn = true;
    h.engine.phraseCc = 1;

    // The note is due at 24064 = 94 x 256, so its curve steps meet the phrase clock (multiples
    // of 256 from the first block) at every step; 29184 lies in the phrase's end fade, where
    // both clocks change their values at every step.
    const int64_t meet = 24064 + 20 * 256;
    const auto out = h.run ({ { 0, cc (1, 1, 100) }, { 64, on (1, 60) }, { meet - window, cc (1, 7, 5) },
                              { 64 + 9600, off (1, 60) } },
                            meet + 128);

    std::vector<Timed> atMeet;
    for (const auto& e : out)
        if (e.time == meet)
            atMeet.push_back (e);

    ASSERT_EQ (atMeet.size(), 3u);
    EXPECT_EQ (atMeet[0].message.getControllerNumber(), 11); // curve step
    EXPECT_EQ (atMeet[1].message.getControllerNumber(), 1);  // phrase step
    EXPECT_EQ (atMeet[2].message.getControllerNumber(), 7);  // the queued controller
}

TEST (Emission, CurveNoteNeedsTheShorterOfWindowAndThreshold)
{
    struct Case
    {
        int64_t threshold, length; // length -1: still held when it falls due
        bool curveNote;
        int64_t curveLength;
    };

    const Case cases[] = {
        { 4800, 4800, true, 4800 },     // exactly the threshold
        { 4800, 4799, false, 0 },       // one sample shorter
        { 30000, 24000, true, 24000 },  // the window is the shorter
        { 30000, 23999, false, 0 },
        { 4800, -1, true, window },     // length unknown: one window
    };

    for (const auto& c : cases)
    {
        EngineHarness h (48000.0, window, c.threshold);
        lane (h.engine, 0, 11);
        std::vector<Timed> input { { 100, on (1, 60) } };
        if (c.length >= 0)
            input.push_back ({ 100 + c.length, off (1, 60) });

        const auto out = h.run (input, 100 + window + 1);
        EXPECT_EQ (! select (out, isCc (11)).empty(), c.curveNote) << c.threshold << " / " << c.length;
        EXPECT_EQ (h.engine.curveActive, c.curveNote);
        if (c.curveNote)
        {
            EXPECT_EQ (h.engine.curveNoteLength, c.curveLength);
        }
    }
}

TEST (Emission, LaneValuesComeBeforeTheNoteOnAndFinalValuesBeforeTheNoteOff)
{
    EngineHarness h;
    lane (h.engine, 0, 11);
    lane (h.engine, 1, tvr::pitchBendTarget);
    setCurve (h.curves[0], { { 0, 0, 0 }, { 1, 1, 0 } });
    setCurve (h.curves[1], { { 0, 1, 0 }, { 1, 0, 0 } });
    h.engine.phraseOn = true;
    h.engine.phraseCc = 1;

    // A short note whose phrase fades to 0, then after a silence the curve note, which starts a
    // new phrase: its phrase step sends the player's value again.
    const int64_t start = 50000 + window;
    const int64_t length = 5000; // not a whole number of steps: the last step is before the end
    const auto out = h.run ({ { 0, cc (1, 1, 90) }, { 0, on (1, 40) }, { 1000, off (1, 40) },
                              { 50000, on (1, 60) }, { 50000 + length, off (1, 60) } },
                            start + length + 2048);

    std::vector<Timed> atStart, atEnd;
    for (const auto& e : out)
    {
        if (e.time == start)
            atStart.push_back (e);
        if (e.time == start + length)
            atEnd.push_back (e);
    }

    ASSERT_EQ (atStart.size(), 4u);
    EXPECT_EQ (atStart[0].message.getControllerNumber(), 1); // phrase value
    EXPECT_EQ (atStart[0].message.getControllerValue(), 90);
    EXPECT_EQ (atStart[1].message.getControllerNumber(), 11);
    EXPECT_EQ (atStart[1].message.getControllerValue(), 0);
    EXPECT_TRUE (atStart[2].message.isPitchWheel());
    EXPECT_EQ (atStart[2].message.getPitchWheelValue(), 16383);
    EXPECT_TRUE (atStart[3].message.isNoteOn());

    ASSERT_EQ (atEnd.size(), 3u);
    EXPECT_EQ (atEnd[0].message.getControllerValue(), 127); // position 1
    EXPECT_EQ (atEnd[1].message.getPitchWheelValue(), 0);
    EXPECT_TRUE (atEnd[2].message.isNoteOff());

    // Steps every 256 samples in between; no controller lane value once the note is over.
    const auto steps = select (out, isCc (11));
    EXPECT_EQ (steps[1].time - steps[0].time, 256);
    EXPECT_EQ (steps.back().time, start + length);

    // The pitch-bend lane needs no player value to glide back to the centre.
    std::vector<int> after;
    for (const auto& e : out)
        if (e.message.isPitchWheel() && e.time > start + length)
            after.push_back (e.message.getPitchWheelValue());
    ASSERT_GE (after.size(), 5u);
    EXPECT_TRUE (std::is_sorted (after.begin(), after.end()));
    EXPECT_EQ (after.back(), 8192);
    EXPECT_FALSE (h.engine.gliding);
}

TEST (Emission, SecondOverlappingLongNoteTakesOverTheCurve)
{
    EngineHarness h;
    lane (h.engine, 0, 11, 0);
    setCurve (h.curves[0], { { 0, 0, 0 }, { 1, 1, 0 } });

    const auto out = h.run ({ { 0, on (1, 60) }, { 3000, on (1, 64) }, { 8000, off (1, 60) }, { 15000, off (1, 64) } },
                            window + 16000);

    const auto steps = select (out, isCc (11));
    const auto offs = select (out, isOff);
    ASSERT_EQ (offs.size(), 2u);

    // The second note restarts the curve at 0; the first note's note-off ends nothing: steps go
    // on after it, up to the second note's end with its final value.
    const auto restart = std::find_if (steps.begin(), steps.end(), [] (const Timed& e) { return e.time == 3000 + window; });
    ASSERT_NE (restart, steps.end());
    EXPECT_EQ (restart->message.getControllerValue(), 0);
    EXPECT_GT (std::count_if (steps.begin(), steps.end(), [&] (const Timed& e) { return e.time > offs[0].time; }), 20);
    EXPECT_EQ (steps.back().time, offs[1].time);
    EXPECT_EQ (steps.back().message.getControllerValue(), 127);
    EXPECT_EQ (h.engine.curveNoteId, 2u);
}

TEST (Emission, PhraseClockRestartsAtTheBlockAfterBeingOff)
{
    EngineHarness h;
    h.engine.phraseOn = false;
    h.run ({}, 128 * 40);
    EXPECT_EQ (h.engine.nextPhraseStep, 0);

    h.engine.phraseOn = true;
    const int64_t blockStart = h.engine.sampleCounter;
    h.run ({}, blockStart + 128);
    EXPECT_EQ (h.engine.nextPhraseStep, blockStart + 256) << "one step at the block start, not 40 replayed";
}

TEST (Emission, KeyswitchesAndUnnumberedEventsPassWithoutCurvesOrPhrases)
{
    EngineHarness h;
    lane (h.engine, 0, 11);
    const auto out = h.run ({ { 0, on (1, 5) }, { 10, juce::MidiMessage::programChange (1, 3) }, { 7000, off (1, 5) } },
                            window + 7100);
    ASSERT_EQ (out.size(), 3u);
    EXPECT_TRUE (out[0].message.isNoteOn());
    EXPECT_TRUE (out[1].message.isProgramChange());
    EXPECT_TRUE (out[2].message.isNoteOff());
    EXPECT_FALSE (h.engine.inPhrase);
    EXPECT_EQ (h.engine.heldNotes, 0);
}

TEST (Emission, LateEventPlaysAtTheBlockStart)
{
    // A window shorter than the jitter can put a note before the block that queues it.
    EngineHarness h (48000.0, 1, 1);
    h.engine.engineIndex = 1;
    h.engine.timingVarMs = 100;
    lane (h.engine, 0, 11);

    std::vector<Timed> input;
    for (int i = 0; i < 16; ++i)
    {
        input.push_back ({ 1000 + 640 * i, on (1, 60 + i) });
        input.push_back ({ 1200 + 640 * i, off (1, 60 + i) });
    }
    const auto out = h.run (input, 20000);

    EXPECT_EQ (h.positionsOutsideBlock, 0);
    EXPECT_EQ (select (out, isOn).size(), 16u);
    EXPECT_EQ (select (out, isOff).size(), 16u);
}
