/*
 * Tests how a curve lane turns its curve into controller or pitch-bend values, from the bare
 * mapping up to whole notes played through the engine. The mapping tests call outputValueFor on a
 * lane that stands alone; the variation tests trigger a note start by hand and inspect the lane's
 * per-note copy. The glide tests run timed input through the harness and compare each step with a
 * second, unblended lane on an equal curve. Those comparisons hold only while note start, note
 * length and curve points match what the engine used.
 */
#include "EngineHarness.h"
#include "UnitHash.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tvr::test;
using Point = tvr::BreakpointCurve::Point;

namespace
{

// The engine's delay in samples: an event put in at t falls due at t + window, so expected times
// add it to the input times.
constexpr int64_t window = 24000;

void lane (tvr::HumanizerEngine& e, int k, int target, int glideMs = 30)
{
    e.lanes[(size_t) k].on = true;
    e.lanes[(size_t) k].cc = target;
    e.lanes[(size_t) k].glideMs = glideMs;
}

// Sanitizing comes before the lock, which is then held only for the move. Tests that compare the
// lane's copy with their own points must pass points that sanitize leaves unchanged.
void setCurve (tvr::BreakpointCurve& c, std::vector<Point> points)
{
    tvr::BreakpointCurve::sanitize (points);
    const juce::SpinLock::ScopedLockType sl (c.lock);
    c.points = std::move (points);
}

// Needs n of at least 2, because it divides by n - 1. Five points lie at 0, 0.25, 0.5, 0.75 and 1
// with values 0.2, 0.8, 0.2, 0.8, 0.2.
std::vector<Point> evenCurve (int n)
{
    std::vector<Point> points;
    for (int i = 0; i < n; ++i)
        points.push_back ({ (float) i / (float) (n - 1), (i % 2) ? 0.8f : 0.2f, 0.0f });
    return points;
}

// Builds a filter for select(); the number is captured by value, so the filter may outlive the
// call.
auto ccOn (int number)
{
    return [number] (const juce::MidiMessage& m) { return m.isController() && m.getControllerNumber() == number; };
}

// Takes lane k's per-note copy for note `id` the way a curve note start does.
void startNote (tvr::HumanizerEngine& e, uint32_t id)
{
    juce::MidiBuffer out;
    // The id has to be in place before the step, because the variation is seeded from it.
    e.curveNoteId = id;
    e.curveActive = true;
    e.emitCurveStep (out, 0, 0.0f, true, -1);
}

} // namespace

// The result is min + curve x (max - min), multiplied by playerValue / 127 in scale mode and
// rounded. Pitch bend takes the same 0 to 127 range times 129, so that 127 reaches exactly 16383,
// and leaves the player's value out.
TEST (CurveLane, OutputMapsTheCurveToTheLaneRange)
{
    tvr::BreakpointCurve curve; // default: 0.3 at 0, 1 at 0.35, 0.55 at 1
    tvr::CurveLane l;
    // The lane only points at the curve, so the curve is declared first and outlives it.
    l.sharedCurve = &curve;

    struct Case
    {
        const char* what;
        // A playerValue of 127 is neutral in scale mode: the factor is 127 / 127 = 1.
        int target, mode, min, max, playerValue;
        float position;
        int expected;
    };

    const Case cases[] = {
        { "replace at 0: 38.1", 11, tvr::CurveLane::replace, 0, 127, 127, 0.0f, 38 },
        { "replace at the end: 69.85", 11, tvr::CurveLane::replace, 0, 127, 127, 1.0f, 70 },
        { "inverted range", 11, tvr::CurveLane::replace, 127, 0, 127, 0.35f, 0 },
        { "narrow range: 20 + 0.3 x 40", 11, tvr::CurveLane::replace, 20, 60, 127, 0.0f, 32 },
        { "scale before any player value behaves like replace", 11, tvr::CurveLane::scale, 0, 127, 127, 0.0f, 38 },
        { "scale by 64: 38.1 x 64 / 127 = 19.2", 11, tvr::CurveLane::scale, 0, 127, 64, 0.0f, 19 },
        { "scale by 64 at the peak", 11, tvr::CurveLane::scale, 0, 127, 64, 0.35f, 64 },
        { "scale by 0", 11, tvr::CurveLane::scale, 0, 127, 0, 0.35f, 0 },
        { "pitch bend at 64 both ends: 64 x 129", tvr::pitchBendTarget, tvr::CurveLane::replace, 64, 64, 127, 0.5f, 8256 },
        { "pitch bend full range at the peak", tvr::pitchBendTarget, tvr::CurveLane::replace, 0, 127, 127, 0.35f, 16383 },
        { "pitch bend ignores scale", tvr::pitchBendTarget, tvr::CurveLane::scale, 0, 127, 0, 0.35f, 16383 },
        { "pitch bend at 0: 38.1 x 129 = 4914.9", tvr::pitchBendTarget, tvr::CurveLane::replace, 0, 127, 127, 0.0f, 4915 },
    };

    for (const auto& c : cases)
    {
        l.cc = c.target;
        l.mode = c.mode;
        l.min = c.min;
        l.max = c.max;
        l.playerValue = c.playerValue;
        EXPECT_EQ (l.outputValueFor (c.position), c.expected) << c.what;
    }

    // No curve points at all evaluate as 0.
    {
        // The inner block releases the lock before the lane evaluates the curve below.
        const juce::SpinLock::ScopedLockType sl (curve.lock);
        curve.points.clear();
    }
    // The other fields carry over from the last table row: replace mode with max 127. A curve
    // value of 0 then maps to min, which is 10.
    l.cc = 11;
    l.min = 10;
    EXPECT_EQ (l.outputValueFor (0.5f), 10);
}

// A straight line from 0 to 1 must give both ends of the 14-bit range, 0 and 127 x 129 = 16383, on
// the note's channel. Glide 0 keeps blending out of the values.
TEST (CurveLane, PitchBendLaneSpansTheFullRange)
{
    EngineHarness h;
    lane (h.engine, 0, tvr::pitchBendTarget, 0);
    setCurve (h.curves[0], { { 0, 0, 0 }, { 1, 1, 0 } });
    // Runs 100 samples past the note-off, so the final value at position 1 is included.
    const auto out = h.run ({ { 0, on (3, 60) }, { 6000, off (3, 60) } }, window + 6100);

    std::vector<int> values;
    for (const auto& e : out)
        if (e.message.isPitchWheel())
        {
            EXPECT_EQ (e.message.getChannel(), 3);
            values.push_back (e.message.getPitchWheelValue());
        }

    ASSERT_GT (values.size(), 10u);
    EXPECT_EQ (values.front(), 0);
    EXPECT_EQ (values.back(), 16383);
    EXPECT_TRUE (std::is_sorted (values.begin(), values.end()));
}

// A count of 0 means that no per-note copy was made. The limit of 64 points is inclusive, and
// since the first and last points keep their positions and the first its value, a two-point curve
// is copied unchanged.
TEST (CurveLane, NoteCurveIsCopiedOnlyWhenVariedAndSmallEnough)
{
    struct Case
    {
        const char* what;
        int variationPct, points, expectedCount;
        bool varied;
    };

    const Case cases[] = {
        { "no variation", 0, 5, 0, false },
        { "more than 64 points", 100, 65, 0, false },
        { "exactly 64 points", 100, 64, 64, true },
        { "two points: copied, nothing inner to vary", 100, 2, 2, false },
    };

    for (const auto& c : cases)
    {
        EngineHarness h;
        lane (h.engine, 2, 11);
        h.engine.lanes[2].variationPct = c.variationPct;
        const auto shared = evenCurve (c.points);
        setCurve (h.curves[2], shared);
        startNote (h.engine, 7);

        const auto& l = h.engine.lanes[2];
        EXPECT_EQ (l.noteCurveCount, c.expectedCount) << c.what;

        bool differs = false;
        // With a count of 0 the loop does not run and differs stays false, as those rows expect.
        for (int i = 0; i < l.noteCurveCount; ++i)
            differs = differs || l.noteCurve[(size_t) i].t != shared[(size_t) i].t || l.noteCurve[(size_t) i].v != shared[(size_t) i].v;
        EXPECT_EQ (differs, c.varied) << c.what;
    }
}

TEST (CurveLane, VariationStaysWithinItsLimitsAndIsDeterministic)
{
    // The inner values leave room for a move of 0.1 either way within 0 to 1, for example 0.9 +
    // 0.1 = 1. The positions 0.02 and 0.97 sit close to the ends to test the limits there, while
    // 0.5 has free space around it.
    const std::vector<Point> shared { { 0, 0.2f, 0.3f }, { 0.02f, 0.5f, 0 }, { 0.5f, 0.9f, -0.4f },
                                      { 0.97f, 0.1f, 0 }, { 1, 0.6f, 0 } };

    EngineHarness h;
    lane (h.engine, 4, 11);
    h.engine.lanes[4].variationPct = 100;
    h.engine.engineIndex = 0; // engine 0 varies too: the seed holds the lane and the note
    setCurve (h.curves[4], shared);
    // A reference, so it shows the new copy after each startNote in the loop.
    const auto& l = h.engine.lanes[4];

    float largestMove = 0.0f, largestValueMove = 0.0f;
    for (uint32_t id = 1; id <= 400; ++id)
    {
        startNote (h.engine, id);
        ASSERT_EQ (l.noteCurveCount, 5);
        EXPECT_EQ (l.noteCurve[0].t, 0.0f);
        EXPECT_EQ (l.noteCurve[4].t, 1.0f);
        EXPECT_EQ (l.noteCurve[0].v, 0.2f);

        for (size_t i = 1; i <= 3; ++i)
        {
            const auto& p = l.noteCurve[i];
            EXPECT_EQ (p.curvature, shared[i].curvature);
            // The 1e-6 only absorbs float rounding.
            EXPECT_LE (std::abs (p.v - shared[i].v), 0.1f + 1e-6f);
            EXPECT_GE (p.t, l.noteCurve[i - 1].t + 0.001f - 1e-6f) << "ascending, 0.001 apart";
            largestValueMove = std::max (largestValueMove, std::abs (p.v - shared[i].v));
        }

        // Where the spacing does not interfere, positions move by at most 0.08 and stay below 1.
        EXPECT_LE (std::abs (l.noteCurve[2].t - 0.5f), 0.08f + 1e-6f);
        EXPECT_LE (l.noteCurve[3].t, 0.999f);
        largestMove = std::max (largestMove, std::abs (l.noteCurve[2].t - 0.5f));
    }
    // Lower bounds on the largest moves: without them, a variation that barely moved the points
    // would pass too. The ids are fixed, so the result is the same in each run.
    EXPECT_GT (largestMove, 0.07f);
    EXPECT_GT (largestValueMove, 0.09f);

    // Same note, slot and lane: the same varied curve. Another slot or lane: another one.
    auto copyFor = [] (int engineIndex, int laneIndex, uint32_t id)
    {
        // A new harness per call, so equal curves cannot come from state kept in the engine. The
        // points are returned by value because the harness ends with the call.
        EngineHarness e;
        e.engine.engineIndex = engineIndex;
        lane (e.engine, laneIndex, 11);
        e.engine.lanes[(size_t) laneIndex].variationPct = 60;
        setCurve (e.curves[(size_t) laneIndex], evenCurve (6));
        startNote (e.engine, id);
        const auto& c = e.engine.lanes[(size_t) laneIndex].noteCurve;
        return std::vector<Point> (c.begin(), c.begin() + 6);
    };
    // Expects lists of equal length; copyFor returns six points each time.
    auto same = [] (const std::vector<Point>& a, const std::vector<Point>& b)
    {
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].t != b[i].t || a[i].v != b[i].v)
                return false;
        return true;
    };

    EXPECT_TRUE (same (copyFor (3, 1, 42), copyFor (3, 1, 42)));
    EXPECT_FALSE (same (copyFor (3, 1, 42), copyFor (4, 1, 42)));
    EXPECT_FALSE (same (copyFor (3, 1, 42), copyFor (3, 2, 42)));
    EXPECT_FALSE (same (copyFor (3, 1, 42), copyFor (3, 1, 43)));
}

// Ten inner points share one position, so only the spacing rule can separate them. It takes
// precedence over the 0.999 limit, and a variation of 1 % is enough to have the copy made.
TEST (CurveLane, CrowdedInnerPointsArePushedApart)
{
    std::vector<Point> crowded { { 0, 0, 0 } };
    for (int i = 0; i < 10; ++i)
        crowded.push_back ({ 0.9995f, 0.5f, 0 });
    crowded.push_back ({ 1, 1, 0 });

    EngineHarness h;
    lane (h.engine, 0, 11);
    h.engine.lanes[0].variationPct = 1;
    setCurve (h.curves[0], crowded);
    startNote (h.engine, 5);

    const auto& c = h.engine.lanes[0].noteCurve;
    for (size_t i = 1; i <= 10; ++i)
        EXPECT_GE (c[i].t, c[i - 1].t + 0.001f - 1e-6f);
    EXPECT_GT (c[10].t, 0.999f) << "pushed past 0.999 by the spacing";
    EXPECT_EQ (c[11].t, 1.0f);
}

// The first note leaves the lane at 0.55 x 127 = 69.85, sent as 70. No player value exists to
// glide back to, so the lane still stands at 70 when the second note starts 4000 samples later.
TEST (CurveLane, GlidesIntoALaterCurveNoteFromThePreviousValue)
{
    EngineHarness h;
    lane (h.engine, 0, 11); // 30 ms = 1440 samples
    const auto out = h.run ({ { 0, on (1, 60) }, { 6000, off (1, 60) }, { 10000, on (1, 62) }, { 20000, off (1, 62) } },
                            window + 20100);
    const auto steps = select (out, ccOn (11));

    // The first curve note after reset: no glide, the curve's value at 0.
    ASSERT_FALSE (steps.empty());
    EXPECT_EQ (steps.front().time, window);
    EXPECT_EQ (steps.front().message.getControllerValue(), 38);

    // The first note ends at the curve's end value.
    const int64_t secondStart = 10000 + window;
    std::vector<Timed> first, second;
    // Sorts each step into one of the two lists by its time; the second note's first step belongs
    // to the second.
    for (const auto& e : steps)
        (e.time < secondStart ? first : second).push_back (e);
    EXPECT_EQ (first.back().message.getControllerValue(), 70);

    // The second starts at that value, sent again at its offset, and reaches the curve after
    // 1440 samples.
    ASSERT_GT (second.size(), 8u);
    EXPECT_EQ (second[0].time, secondStart);
    EXPECT_EQ (second[0].message.getControllerValue(), 70);

    // An equal default curve on a lane without glide gives the unblended value to compare with.
    // The divisor 10000 in curveAt is the second note's length.
    tvr::BreakpointCurve reference;
    tvr::CurveLane plain;
    plain.sharedCurve = &reference;
    auto curveAt = [&] (int64_t t) { return plain.outputValueFor ((float) (t - secondStart) / 10000.0f); };

    for (const auto& e : second)
    {
        const int64_t since = e.time - secondStart;
        const int v = e.message.getControllerValue();
        if (since >= 1440)
        {
            EXPECT_EQ (v, curveAt (e.time)) << "on the curve at +" << since;
        }
        else if (since > 0)
        {
            // Blended in: between the previous value and the curve, moving toward the curve.
            EXPECT_GE (v, std::min (70, curveAt (e.time))) << since;
            EXPECT_LE (v, std::max (70, curveAt (e.time))) << since;
            // The curve's weight grows linearly with time: at +768 it is 768 / 1440 = 0.53, and
            // the old 70 keeps the other 0.47. The blend starts from the curve value already
            // rounded to a whole number.
            EXPECT_EQ (v, (int) std::lroundf (70.0f + (float) (curveAt (e.time) - 70) * ((float) since / 1440.0f))) << since;
        }
    }
    EXPECT_EQ (h.engine.lanes[0].glideFrom, -1) << "the glide is over";
}

// When two long notes overlap, the first one's last 1440 samples bend toward the second one's
// starting value, 0.1 x 127 = 12.7, sent as 13, so that the takeover makes no jump.
TEST (CurveLane, LastStepsBlendTowardTheStartOfTheNextLongNote)
{
    const std::vector<Point> rising { { 0, 0.1f, 0 }, { 1, 1.0f, 0 } };
    EngineHarness h;
    lane (h.engine, 0, 11); // 1440 samples of look-ahead
    setCurve (h.curves[0], rising);

    tvr::BreakpointCurve reference;
    setCurve (reference, rising);
    tvr::CurveLane plainLane;
    plainLane.sharedCurve = &reference;
    const int target = plainLane.outputValueFor (0.0f); // where the next note's curve starts
    EXPECT_EQ (target, 13);

    // The second long note starts while the first is still held.
    const auto out = h.run ({ { 0, on (1, 60) }, { 9000, on (1, 64) }, { 9600, off (1, 60) }, { 20000, off (1, 64) } },
                            9000 + window + 10);
    const auto steps = select (out, ccOn (11));
    const int64_t next = 9000 + window;

    int blended = 0;
    for (const auto& e : steps)
    {
        if (e.time >= next)
            continue;
        const int64_t r = next - e.time;
        // Positions still divide by the first note's full length of 9600, although the second note
        // takes over at 9000.
        const int plain = plainLane.outputValueFor ((float) (e.time - window) / 9600.0f);
        const int v = e.message.getControllerValue();

        if (r > 1440)
        {
            EXPECT_EQ (v, plain) << r;
        }
        else
        {
            // The closer to the next note, the nearer its start value.
            EXPECT_EQ (v, (int) std::lroundf ((float) plain + (float) (target - plain) * (1.0f - (float) r / 1440.0f))) << r;
            EXPECT_LT (v, plain) << r;
            ++blended;
        }
    }
    // Steps come every 256 samples, so six of them, from 7680 to 8960, fall into the last 1440
    // before the takeover.
    EXPECT_GE (blended, 5);

    // A curve note that ends before the next note starts has nothing to glide toward.
    EngineHarness g;
    lane (g.engine, 0, 11);
    setCurve (g.curves[0], rising);
    const auto out2 = g.run ({ { 0, on (1, 60) }, { 9000, off (1, 60) }, { 9500, on (1, 64) }, { 20000, off (1, 64) } },
                             9000 + window + 10);
    // select returns a temporary vector, so the element is copied here and not held by reference.
    const auto last = select (out2, ccOn (11)).back();
    EXPECT_EQ (last.time, 9000 + window);
    EXPECT_EQ (last.message.getControllerValue(), 127);
    const auto beforeLast = select (out2, ccOn (11)).end()[-2];
    // This step, at 8960, is only 540 samples before the next note and within the glide time, yet
    // stays on the plain curve because the first note ends in between.
    EXPECT_EQ (beforeLast.message.getControllerValue(), plainLane.outputValueFor ((float) (beforeLast.time - window) / 9000.0f));
}

TEST (CurveLane, GlidesBackToThePlayerValueAfterTheNote)
{
    EngineHarness h;
    lane (h.engine, 0, 11);
    // Equal min and max flatten the curve, so the lane stands at 40 throughout the note and the
    // glide's starting value is known.
    h.engine.lanes[0].min = 40;
    h.engine.lanes[0].max = 40;

    // The player's 100 arrives on channel 2 before the note; the note holds the lane at 40.
    const auto out = h.run ({ { 0, cc (2, 11, 100) }, { 100, on (1, 60) }, { 8000, off (1, 60) } },
                            8000 + window + 4000);
    const auto values = select (out, ccOn (11));

    const int64_t noteOff = 8000 + window;
    std::vector<Timed> after;
    // Strictly later, which leaves out the lane's final value sent at the note-off itself.
    for (const auto& e : values)
        if (e.time > noteOff)
            after.push_back (e);

    EXPECT_EQ (values.front().message.getControllerValue(), 100); // passed through before the note
    ASSERT_GE (after.size(), 5u);
    int previous = 40;
    for (const auto& e : after)
    {
        EXPECT_EQ (e.message.getChannel(), 2) << "the player's channel";
        // Strictly rising, since a step whose rounded value has not changed sends nothing.
        EXPECT_GT (e.message.getControllerValue(), previous);
        previous = e.message.getControllerValue();
    }
    EXPECT_EQ (previous, 100);
    // The glide lasts 1440 samples but is sent in steps of 256, so the last value may come up to
    // one step late.
    EXPECT_LE (after.back().time, noteOff + 1440 + 256);
    EXPECT_FALSE (h.engine.gliding) << "the glide steps stop";
}
