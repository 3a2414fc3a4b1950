/*
 * Checks the parameter set as a host sees it: order, identifiers, names, ranges, defaults and
 * value texts. A minimal processor is built on the layout alone, and the fixture makes a new one
 * for each test, so no test sees values another one left behind. Parameters are looked up by host
 * position or by identifier, and their normalised values go through the parameter's own range
 * before they are compared in plain units.
 */
#include "TavroLuneProcessor.h"

#include <gtest/gtest.h>

namespace
{

// A bare processor that owns nothing but the layout, so the parameters can be inspected the way a
// host sees them without building the plug-in.
struct LayoutHost : juce::AudioProcessor
{
    // The value tree state adds the layout's parameters to this processor in layout order, which
    // is what lets the tests index getParameters() by host position.
    LayoutHost() : parameters (*this, nullptr, "PARAMS", TavroLuneProcessor::createParameterLayout()) {}

    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};

class ParameterLayout : public ::testing::Test
{
protected:
    // Position 1 is index 0. The position must lie within the list, which is why the order test
    // asserts the size before its first lookup.
    juce::RangedAudioParameter& at (int position) // 1-based, as the host lists them
    {
        return *dynamic_cast<juce::RangedAudioParameter*> (host.getParameters()[position - 1]);
    }

    juce::RangedAudioParameter& byId (const juce::String& identifier)
    {
        auto* p = host.parameters.getParameter (identifier);
        EXPECT_NE (p, nullptr) << identifier;
        return *p;
    }

    // JUCE keeps defaults normalised to 0..1, so the value is taken back through the range. For
    // "window" the stored default is (5 - 0.5) / 9.5, about 0.474, and this returns 5.
    float defaultOf (const juce::String& identifier)
    {
        auto& p = byId (identifier);
        return p.convertFrom0to1 (p.getDefaultValue());
    }

    // Declared before the host so that it is built first and destroyed last: the value tree state
    // runs a timer, which needs JUCE's message manager for as long as the state lives.
    juce::ScopedJuceInitialiser_GUI juce;
    LayoutHost host;
};

} // namespace

TEST_F (ParameterLayout, HoldsNinetyOneParametersInHostOrder)
{
    // 19 single parameters, 16 slot volumes and 8 lanes of 7 make 91. A wrong count has to stop
    // the test here, because the positions below index straight into the list.
    ASSERT_EQ (host.getParameters().size(), 91);

    struct Case
    {
        int position;
        const char* identifier;
        const char* name;
    };
    const Case cases[] = {
        { 1, "window", "Window" },         { 2, "threshold", "Long-note threshold" },
        { 18, "phrase_low", "Keyswitch threshold" }, { 19, "master_vol", "Master volume" },
        { 20, "slot0_vol", "Slot 1 volume" }, { 35, "slot15_vol", "Slot 16 volume" },
        { 36, "lane0_on", "Lane 1 On" },    { 37, "lane0_cc", "Lane 1 Target" },
        { 38, "lane0_mode", "Lane 1 Mode" }, { 43, "lane1_on", "Lane 2 On" },
        { 91, "lane7_variation", "Lane 8 Variation" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (at (c.position).getParameterID(), c.identifier) << c.position;
        EXPECT_EQ (at (c.position).getName (100), c.name) << c.position;
    }

    // The suffixes stand in layout order. Lane k starts at position 36 + 7 * k, so the last one
    // checked is 36 + 49 + 6 = 91, the end of the list.
    const char* suffixes[] = { "on", "cc", "mode", "min", "max", "glide", "variation" };
    for (int lane = 0; lane < 8; ++lane)
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ (at (36 + lane * 7 + i).getParameterID(), TavroLuneProcessor::laneParamID (lane, suffixes[i]));

    for (auto* p : host.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getVersionHint(), 1) << withId->paramID;
        EXPECT_TRUE (withId->isAutomatable());
    }
}

TEST_F (ParameterLayout, RangesSkewsDefaultsAndLabels)
{
    struct Case
    {
        const char* identifier;
        float start, end, interval, skew, defaultValue;
        const char* label;
    };
    // A skew below 1 gives the low end more of the control's travel, a skew above 1 the high end.
    // Half travel on "threshold" is 10 + 4990 * 0.5^(1 / 0.4), about 892 ms; on "master_vol" it is
    // -60 + 66 * 0.5^(1 / 2.5), about -10 dB.
    const Case cases[] = {
        { "window", 0.5f, 10.0f, 0.01f, 1.0f, 5.0f, "s" },
        { "threshold", 10.0f, 5000.0f, 1.0f, 0.4f, 500.0f, "ms" },
        { "phrase_gap", 10.0f, 1000.0f, 1.0f, 0.5f, 100.0f, "ms" },
        { "phrase_silence", 100.0f, 5000.0f, 10.0f, 0.5f, 1000.0f, "ms" },
        { "master_vol", -60.0f, 6.0f, 0.1f, 2.5f, 0.0f, "dB" },
        { "slot0_vol", -60.0f, 6.0f, 0.1f, 2.5f, 0.0f, "dB" },
        { "slot15_vol", -60.0f, 6.0f, 0.1f, 2.5f, 0.0f, "dB" },
        { "timing_var", 0.0f, 100.0f, 1.0f, 1.0f, 0.0f, "ms" },
        { "phrase_octave", 0.0f, 100.0f, 1.0f, 1.0f, 70.0f, "" },
        { "phrase_variation", 0.0f, 100.0f, 1.0f, 1.0f, 10.0f, "" },
        { "phrase_depth_cc", 0.0f, 128.0f, 1.0f, 1.0f, 128.0f, "" },
        { "phrase_depth_scale", 0.0f, 200.0f, 1.0f, 1.0f, 100.0f, "%" },
        { "phrase_rate_offset", -64.0f, 64.0f, 1.0f, 1.0f, 0.0f, "" },
        { "phrase_low", 0.0f, 127.0f, 1.0f, 1.0f, 12.0f, "" },
        { "phrase_cc", 0.0f, 127.0f, 1.0f, 1.0f, 1.0f, "" },
    };
    for (const auto& c : cases)
    {
        auto& p = byId (c.identifier);
        const auto& r = p.getNormalisableRange();
        EXPECT_EQ (r.start, c.start) << c.identifier;
        EXPECT_EQ (r.end, c.end) << c.identifier;
        EXPECT_EQ (r.interval, c.interval) << c.identifier;
        EXPECT_EQ (r.skew, c.skew) << c.identifier;
        EXPECT_FALSE (r.symmetricSkew) << c.identifier;
        // The range fields are stored as given and can be compared exactly. The default has been
        // through the skewed 0..1 form and back, which may cost its last bits, so it gets a float
        // tolerance.
        EXPECT_FLOAT_EQ (defaultOf (c.identifier), c.defaultValue) << c.identifier;
        EXPECT_EQ (p.getLabel(), c.label) << c.identifier;
    }

    EXPECT_EQ (defaultOf ("playback_only"), 1.0f);
    EXPECT_EQ (defaultOf ("multicore"), 1.0f);
    EXPECT_EQ (defaultOf ("phrase_on"), 0.0f);
}

TEST_F (ParameterLayout, LaneDefaults)
{
    // No controller appears twice, so switching on further lanes with their defaults gives each
    // its own target. Only lane 0 starts switched on.
    const int targets[8] = { 1, 11, 7, 74, 2, 71, 91, 93 };
    for (int lane = 0; lane < 8; ++lane)
    {
        auto laneDefault = [&] (const char* suffix) { return defaultOf (TavroLuneProcessor::laneParamID (lane, suffix)); };

        EXPECT_EQ (laneDefault ("on"), lane == 0 ? 1.0f : 0.0f) << lane;
        EXPECT_EQ (laneDefault ("cc"), (float) targets[lane]) << lane;
        EXPECT_EQ (laneDefault ("mode"), 0.0f) << lane;
        EXPECT_EQ (laneDefault ("min"), 0.0f) << lane;
        EXPECT_EQ (laneDefault ("max"), 127.0f) << lane;
        EXPECT_EQ (laneDefault ("glide"), 30.0f) << lane;
        EXPECT_EQ (laneDefault ("variation"), 25.0f) << lane;
        // The range ends at 128, one past the last controller number, because 128 is the pitch
        // bend choice.
        EXPECT_EQ (byId (TavroLuneProcessor::laneParamID (lane, "cc")).getNormalisableRange().end, 128.0f);
        EXPECT_EQ (byId (TavroLuneProcessor::laneParamID (lane, "glide")).getNormalisableRange().end, 500.0f);
        EXPECT_EQ (byId (TavroLuneProcessor::laneParamID (lane, "cc")).getLabel(), "");
    }

    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (&byId ("lane3_mode"));
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, (juce::StringArray { "Replace", "Scale" }));
    // getText takes a normalised value: with two choices, 1.0 is the last index, 1.
    EXPECT_EQ (byId ("lane3_mode").getText (1.0f, 100), "Scale");
    EXPECT_EQ (byId ("lane0_cc").getCurrentValueAsText(), "CC 1");
}

TEST_F (ParameterLayout, ParametersShowTheirValueTexts)
{
    // Takes a plain value and normalises it first, since getText expects 0..1: 127 on a 0 to 128
    // range goes in as about 0.992. The 100 is the longest text allowed, well above any of these.
    auto textOf = [&] (const char* identifier, float value)
    {
        auto& p = byId (identifier);
        return p.getText (p.convertTo0to1 (value), 100);
    };

    // The value 128 reads differently by family: a lane sends pitch bend, while the vibrato depth
    // and rate controllers are switched off.
    EXPECT_EQ (textOf ("lane2_cc", 128), "Pitch bend");
    EXPECT_EQ (textOf ("lane2_cc", 127), "CC 127");
    EXPECT_EQ (textOf ("lane2_cc", 0), "CC 0");
    EXPECT_EQ (textOf ("phrase_depth_cc", 128), "Off");
    EXPECT_EQ (textOf ("phrase_rate_cc", 128), "Off");
    EXPECT_EQ (textOf ("phrase_depth_cc", 127), "CC 127");
    EXPECT_EQ (textOf ("phrase_low", 12), "C0");
    EXPECT_EQ (textOf ("phrase_low", 0), "C-1");
    EXPECT_EQ (textOf ("phrase_low", 60), "C4");
    EXPECT_EQ (textOf ("phrase_low", 127), "G9");

    auto& low = byId ("phrase_low");
    // Text travels the way a host sends it: parsed to a normalised value, then taken back to a
    // note number.
    auto valueOf = [&] (const char* text) { return low.convertFrom0to1 (low.getValueForText (text)); };
    EXPECT_EQ (valueOf ("D#2"), 39.0f);
    EXPECT_EQ (valueOf ("c4"), 60.0f);
    EXPECT_EQ (valueOf ("Bb-1"), 10.0f);
    // Refused text does not surface as -1, which lies outside the range. It becomes 12, the
    // parameter's default, shown as C0.
    for (const char* bad : { "low", "H3", "C 4", "G#9" })
        EXPECT_EQ (valueOf (bad), 12.0f) << bad;
}

// These static functions can be called without a processor. Identifiers count from 0 although the
// displayed names count from 1, and the index is not checked: -1 simply yields "slot-1_vol". The
// second argument of the text functions is JUCE's maximum length, which does not cut the text, so
// "Off" survives a limit of 2. Only 128 is special; 129 reads "CC 129".
TEST (ParameterIdentifiers, FamiliesAndTextFunctions)
{
    EXPECT_EQ (TavroLuneProcessor::laneParamID (0, "cc"), "lane0_cc");
    EXPECT_EQ (TavroLuneProcessor::laneParamID (2, "glide"), "lane2_glide");
    EXPECT_EQ (TavroLuneProcessor::slotVolParamID (3), "slot3_vol");
    EXPECT_EQ (TavroLuneProcessor::slotVolParamID (15), "slot15_vol");
    EXPECT_EQ (TavroLuneProcessor::slotVolParamID (-1), "slot-1_vol");

    EXPECT_EQ (TavroLuneProcessor::followerCcText (128, 2), "Off"); // never shortened
    EXPECT_EQ (TavroLuneProcessor::followerCcText (0, 0), "CC 0");
    EXPECT_EQ (TavroLuneProcessor::laneTargetText (128, 1), "Pitch bend");
    EXPECT_EQ (TavroLuneProcessor::laneTargetText (129, 1), "CC 129");
    EXPECT_EQ (TavroLuneProcessor::keyswitchNoteText (61, 1), "C#4");
    EXPECT_EQ (TavroLuneProcessor::keyswitchNoteFromText ("G#9"), 12);
    EXPECT_EQ (TavroLuneProcessor::keyswitchNoteFromText ("A0"), 21);
}
