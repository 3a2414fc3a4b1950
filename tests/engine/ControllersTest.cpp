/*
 * Pins down who wins when the player, a curve lane and phrase shaping want the same controller.
 * Apart from the last two tests, which play notes through run(), the tests write engine state
 * directly, call one emit method and read back the MidiBuffer it filled. A player value is passed
 * on, turned into a value the lane computes, or absorbed while the lane remembers it. The engine
 * keeps what it last sent, so the order of calls on one engine matters and each table case gets a
 * fresh harness.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>

using namespace tvr::test;

namespace
{

// Keeps the buffer's order: events sort by sample position, and those at one position stay in the
// order they were added.
std::vector<Timed> contents (const juce::MidiBuffer& buffer)
{
    std::vector<Timed> list;
    for (const auto meta : buffer)
        list.push_back ({ meta.samplePosition, meta.getMessage() });
    return list;
}

// Leaves min, max, lastSent and the player fields as the harness set them. Tests that need a glide
// set lastSent afterwards, because a glide has no starting value without it.
void lane (tvr::HumanizerEngine& e, int k, int target, int glideMs = 30, int mode = tvr::CurveLane::replace)
{
    auto& l = e.lanes[(size_t) k];
    l.on = true;
    l.cc = target;
    l.glideMs = glideMs;
    l.mode = mode;
}

// A curve note sounding since engine time 0, 10000 samples long, on channel 4.
void soundCurveNote (tvr::HumanizerEngine& e)
{
    e.curveActive = true;
    e.curveNoteId = 9;
    e.curveChannel = 4;
    // With note start and engine time both 0, lanes are evaluated at curve position 0, where the
    // default curve gives 0.3 x 127 = 38.1.
    e.curveNoteStart = 0;
    e.curveNoteLength = 10000;
}

struct Sent
{
    int channel, number, value; // number 128: pitch bend
};

// Drops the times and reads whatever is not pitch bend as a controller, so it suits only buffers
// without notes.
std::vector<Sent> sent (const juce::MidiBuffer& buffer)
{
    std::vector<Sent> list;
    for (const auto& e : contents (buffer))
    {
        if (e.message.isPitchWheel())
            list.push_back ({ e.message.getChannel(), tvr::pitchBendTarget, e.message.getPitchWheelValue() });
        else
            list.push_back ({ e.message.getChannel(), e.message.getControllerNumber(), e.message.getControllerValue() });
    }
    return list;
}

// EXPECT_EQ on two vectors compares their elements with this; a plain struct has no == of its own.
bool operator== (const Sent& a, const Sent& b)
{
    return a.channel == b.channel && a.number == b.number && a.value == b.value;
}

// GoogleTest picks this up to print a failed comparison as {2, 21, 60} rather than as raw bytes.
std::ostream& operator<< (std::ostream& s, const Sent& x)
{
    return s << "{" << x.channel << ", " << x.number << ", " << x.value << "}";
}

} // namespace

// A follower sends value x scale / 100 + offset, limited to 127: 100 x 50 / 100 + 10 = 60 for
// depth, 100 - 20 = 80 for rate. The phrase controller itself goes out on both calls, the
// unchanged follower only on the first.
TEST (Followers, MirrorThePhraseControllerOnlyWhenTheyChange)
{
    struct Case
    {
        const char* what;
        // A controller number of -1 leaves that follower off.
        int depthCc, depthScale, depthOffset, rateCc, rateScale, rateOffset;
        std::vector<Sent> first, second; // after sending 100 once, then again
    };

    const Case cases[] = {
        { "depth 21 at 50 % + 10", 21, 50, 10, -1, 100, 0, { { 2, 1, 100 }, { 2, 21, 60 } }, { { 2, 1, 100 } } },
        { "both on one controller: depth only", 21, 50, 10, 21, 100, 0, { { 2, 1, 100 }, { 2, 21, 60 } }, { { 2, 1, 100 } } },
        { "depth and rate", 21, 50, 10, 19, 100, -20, { { 2, 1, 100 }, { 2, 21, 60 }, { 2, 19, 80 } }, { { 2, 1, 100 } } },
        { "clamped to 127", 21, 200, 0, -1, 100, 0, { { 2, 1, 100 }, { 2, 21, 127 } }, { { 2, 1, 100 } } },
        { "a follower on the phrase controller is off", 1, 50, 0, -1, 100, 0, { { 2, 1, 100 } }, { { 2, 1, 100 } } },
    };

    for (const auto& c : cases)
    {
        EngineHarness h;
        auto& e = h.engine;
        e.phraseOn = true;
        e.phraseCc = 1;
        e.depthCc = c.depthCc;
        e.depthScale = c.depthScale;
        e.depthOffset = c.depthOffset;
        e.rateCc = c.rateCc;
        e.rateScale = c.rateScale;
        e.rateOffset = c.rateOffset;

        juce::MidiBuffer first, second;
        // Both calls use one engine, so the second meets the follower value remembered from the
        // first.
        e.sendController (first, 2, 1, 100, 5);
        e.sendController (second, 2, 1, 100, 5);
        EXPECT_EQ (sent (first), c.first) << c.what;
        EXPECT_EQ (sent (second), c.second) << c.what;
        // Followers must land on the same sample as the controller they follow.
        for (const auto& m : contents (first))
            EXPECT_EQ (m.time, 5) << c.what;
    }

    // Without phrase shaping nothing follows.
    EngineHarness h;
    h.engine.depthCc = 21;
    juce::MidiBuffer out;
    h.engine.sendController (out, 2, 1, 100, 0);
    EXPECT_EQ (sent (out), (std::vector<Sent> { { 2, 1, 100 } }));
}

// Sends one player controller on channel 3 into each setup. What counts is whether a lane on that
// controller is busy with a curve note, can glide, or does neither and lets the value through.
TEST (PlayerControllers, AreAbsorbedOrPassedByTheLanesOnThem)
{
    enum Setup
    {
        noLane,
        replaceLaneInNote,
        scaleLaneInNote,
        laneWithoutGlide,
        laneThatGlides,
        laneAlreadyGliding,
        phraseLaneInNote,
        phraseScaled,
    };

    struct Case
    {
        const char* what;
        Setup setup;
        int number, value;
        // Channel 3 marks a value passed on from the player, channel 4 one sent for the curve
        // note. An empty list means absorbed.
        std::vector<Sent> expected;
    };

    // The scale case gives 38.1 x 64 / 127 = 19.2, sent as 19. In the last case the follower works
    // from the scaled value, not the player's: 100 x 0.5 = 50, then 50 x 50 / 100 = 25.
    const Case cases[] = {
        { "no lane, no phrase: unchanged", noLane, 11, 77, { { 3, 11, 77 } } },
        { "replace lane in a curve note: absorbed", replaceLaneInNote, 11, 77, {} },
        { "scale lane in a curve note: its rescaled value at once", scaleLaneInNote, 11, 64, { { 4, 11, 19 } } },
        { "lane with glide 0 outside notes: unchanged", laneWithoutGlide, 11, 77, { { 3, 11, 77 } } },
        { "lane elsewhere with a glide: absorbed, the glide carries it", laneThatGlides, 11, 77, {} },
        { "lane gliding to the player: absorbed", laneAlreadyGliding, 11, 77, {} },
        { "phrase controller owned by a lane: neither it nor its follower", phraseLaneInNote, 1, 90, {} },
        { "phrase controller passes scaled by the level", phraseScaled, 1, 100, { { 3, 1, 50 }, { 3, 21, 25 } } },
    };

    for (const auto& c : cases)
    {
        EngineHarness h;
        auto& e = h.engine;
        e.depthCc = 21;
        e.depthScale = 50;
        auto& l = e.lanes[0];

        switch (c.setup)
        {
            case noLane: break;
            // 38 is what the default curve gives at position 0, so the replace lane has nothing
            // new to send, while the scale lane's 19 differs from it.
            case replaceLaneInNote: lane (e, 0, 11); soundCurveNote (e); l.lastSent = 38; break;
            case scaleLaneInNote: lane (e, 0, 11, 30, tvr::CurveLane::scale); soundCurveNote (e); l.lastSent = 38; break;
            case laneWithoutGlide: lane (e, 0, 11, 0); l.lastSent = 10; break;
            case laneThatGlides: lane (e, 0, 11); l.lastSent = 10; break;
            // Here the glide is already running when the controller arrives; in the case above it
            // is not.
            case laneAlreadyGliding:
                lane (e, 0, 11);
                l.lastSent = 10;
                l.hasPlayerValue = true;
                e.startGlide (l, 0);
                break;
            case phraseLaneInNote:
                e.phraseOn = true;
                lane (e, 0, 1);
                soundCurveNote (e);
                break;
            case phraseScaled:
                e.phraseOn = true;
                // Equal ends make the level ramp flat, so the level is 0.5 whatever the time.
                e.levelFrom = e.levelTo = 0.5f;
                break;
        }

        juce::MidiBuffer out;
        e.emitPlayerController (out, cc (3, c.number, c.value), 0);
        EXPECT_EQ (sent (out), c.expected) << c.what;

        // An absorbed value must still be stored with its channel, since the lane glides back to
        // it later. The two setups left out switch no lane on.
        if (c.setup != noLane && c.setup != phraseScaled)
        {
            EXPECT_EQ (l.playerValue, c.value) << c.what;
            EXPECT_EQ (l.playerChannel, 3) << c.what;
            EXPECT_TRUE (l.hasPlayerValue) << c.what;
        }
    }
}

// Glide 0 lets both values through, and each lane must then record what was really sent, so that a
// later glide starts from the value the receiver has.
TEST (PlayerControllers, PassedValueBecomesTheLaneLastValueAndPhraseOutput)
{
    EngineHarness h;
    auto& e = h.engine;
    lane (e, 0, 11, 0);
    lane (e, 1, 1, 0);
    e.phraseOn = true;
    e.levelFrom = e.levelTo = 0.5f;

    juce::MidiBuffer out;
    e.emitPlayerController (out, cc (2, 11, 77), 0);
    e.emitPlayerController (out, cc (2, 1, 101), 0);
    EXPECT_EQ (e.lanes[0].lastSent, 77);
    EXPECT_EQ (e.lanes[1].lastSent, 51); // 50.5 rounds away from zero
    EXPECT_EQ (e.lastPhraseOut, 51);
    // The player's value is kept unscaled: phrase steps multiply it by the current level, and
    // storing 51 would apply the level twice.
    EXPECT_EQ (e.playerPhraseValue, 101);
    EXPECT_EQ (e.playerPhraseChannel, 2);
}

// Same rules as for controllers, with 14-bit values. A lastSent of -1 means the lane has sent
// nothing, so there is no value to glide from and the bend passes.
TEST (PlayerPitchBend, IsAbsorbedByPitchBendLanesLikeAController)
{
    struct Case
    {
        const char* what;
        bool lane, inNote;
        int glideMs, lastSent;
        bool passes;
    };

    const Case cases[] = {
        { "no lane: passes", false, false, 30, -1, true },
        { "lane in a curve note: absorbed", true, true, 30, 100, false },
        { "lane without glide: passes", true, false, 0, 100, true },
        { "lane elsewhere with a glide: absorbed", true, false, 30, 100, false },
        { "lane with nothing sent yet: passes", true, false, 30, -1, true },
    };

    for (const auto& c : cases)
    {
        EngineHarness h;
        auto& e = h.engine;
        if (c.lane)
            lane (e, 3, tvr::pitchBendTarget, c.glideMs);
        if (c.inNote)
            soundCurveNote (e);
        e.lanes[3].lastSent = c.lastSent;

        juce::MidiBuffer out;
        e.emitPlayerPitchBend (out, bend (5, 12000), 7);
        const auto list = contents (out);
        EXPECT_EQ (list.size(), c.passes ? 1u : 0u) << c.what;
        if (c.passes && ! list.empty())
        {
            EXPECT_EQ (list[0].message.getPitchWheelValue(), 12000) << c.what;
            EXPECT_EQ (list[0].time, 7);
        }
        if (c.lane)
        {
            EXPECT_EQ (e.lanes[3].playerValue, 12000) << c.what;
            // An absorbed bend must not touch lastSent, which still describes the last bend that
            // went out.
            EXPECT_EQ (e.lanes[3].lastSent, c.passes ? 12000 : c.lastSent) << c.what;
        }
    }
}

// One engine runs through all the stages up to the separate one at the end, so each stage relies
// on the values left by the one before.
TEST (PhraseStep, SendsOnlyChangedValuesTheLanesDoNotOwn)
{
    EngineHarness h;
    auto& e = h.engine;
    e.phraseOn = true;
    e.phraseCc = 7;

    juce::MidiBuffer out;
    e.emitPhraseStep (out, 0);
    EXPECT_TRUE (sent (out).empty()) << "no player value yet";

    e.playerPhraseValue = 80;
    e.playerPhraseChannel = 6;
    e.emitPhraseStep (out, 0);
    e.emitPhraseStep (out, 1);
    EXPECT_EQ (sent (out), (std::vector<Sent> { { 6, 7, 80 } })) << "the same value twice is sent once";

    // Scaled by the level.
    out.clear();
    // 80 x 0.25 = 20, which differs from the 80 sent last and so goes out.
    e.levelFrom = e.levelTo = 0.25f;
    e.emitPhraseStep (out, 2);
    EXPECT_EQ (sent (out), (std::vector<Sent> { { 6, 7, 20 } }));

    // A lane on the phrase controller owns it during a curve note.
    out.clear();
    lane (e, 5, 7);
    soundCurveNote (e);
    // Back at level 1 the step would yield 80 again, a change from 20, so only the lane's
    // ownership can keep the buffer empty.
    e.levelFrom = e.levelTo = 1.0f;
    e.emitPhraseStep (out, 3);
    EXPECT_TRUE (sent (out).empty());

    // Outside notes such a lane glides there rather than letting the step jump.
    e.curveActive = false;
    // Gives the glide its starting value; the step then begins the glide instead of sending 80
    // itself.
    e.lanes[5].lastSent = 30;
    e.lanes[5].hasPlayerValue = true;
    e.emitPhraseStep (out, 3);
    EXPECT_TRUE (sent (out).empty());
    EXPECT_TRUE (e.isGlidingTowardPlayer (e.lanes[5]));
    EXPECT_EQ (e.lanes[5].glideFrom, 30);

    // With phrase shaping off nothing is sent at all.
    EngineHarness off;
    // The player's value is set here so that it cannot be the reason for the silence.
    off.engine.playerPhraseValue = 80;
    off.engine.emitPhraseStep (out, 0);
    EXPECT_TRUE (sent (out).empty());
}

// The level moves along the phrase, but without a player value there is nothing to multiply, so
// neither the phrase controller nor its follower may appear.
TEST (PhraseStep, NoPhraseControllerWithoutThePlayersValue)
{
    EngineHarness h;
    h.engine.phraseOn = true;
    h.engine.phraseCc = 1;
    h.engine.depthCc = 21;
    const auto out = h.run ({ { 0, on (1, 60) }, { 1000, off (1, 60) }, { 3000, on (1, 64) }, { 9000, off (1, 64) } },
                            40000);
    EXPECT_EQ (out.size(), 4u) << "the notes only";
}

// Twelve semitones at 50 % per octave raise the level to 1.5, so 80 peaks at 120. The ramp ends at
// 26112 + 3072 = 29184 = 114 x 256, where a step picks up the full level. The last note-off falls
// due at 32256, leaving 744 samples for the steps that reach 0.
TEST (PhraseStep, ScalesThePlayersValueAlongThePhrase)
{
    EngineHarness h;
    h.engine.phraseOn = true;
    h.engine.phraseCc = 1;
    h.engine.octavePct = 50;

    // One phrase rising an octave: the level ramps to 1.5 over the first half of the last note
    // (due at 26112, 6144 long: the ramp's end is a phrase step), then fades out to 0.
    const auto out = h.run ({ { 0, cc (1, 1, 80) }, { 10, on (1, 60) }, { 2112, off (1, 60) },
                              { 2112, on (1, 72) }, { 2112 + 6144, off (1, 72) } },
                            24000 + 9000);

    std::vector<int> values;
    for (const auto& e : out)
        if (e.message.isController())
            values.push_back (e.message.getControllerValue());

    // Stops the test before front() and back() could be called on an empty list.
    ASSERT_GT (values.size(), 20u);
    EXPECT_EQ (values.front(), 80);
    EXPECT_EQ (*std::max_element (values.begin(), values.end()), 120);
    EXPECT_EQ (values.back(), 0);
}
