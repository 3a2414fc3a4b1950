/*
 * Declares the parameters with their ranges, defaults and display text. createParameterLayout adds
 * them through small typed helpers, first the global ones, then one volume per slot and a group
 * per lane. The identifiers double as the keys under which setStateInformation finds saved values,
 * so changing one makes existing projects lose that setting. The text functions at the end only
 * affect how values are shown or typed, not what is stored.
 */
#include "TavroLuneProcessor.h"

#include "CurveLane.h"
#include "NoteNames.h"

namespace
{

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;
using IntAttributes = juce::AudioParameterIntAttributes;

// All parameters share version hint 1, which JUCE uses to keep Audio Unit parameter order stable
// when later ones are added with a higher hint.
juce::ParameterID id (const juce::String& identifier)
{
    return { identifier, 1 };
}

void addFloat (Layout& layout, const juce::String& identifier, const juce::String& name,
               juce::NormalisableRange<float> range, float defaultValue, const char* label)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (id (identifier), name, range, defaultValue,
                                                             FloatAttributes().withLabel (label)));
}

void addInt (Layout& layout, const juce::String& identifier, const juce::String& name, int minimum,
             int maximum, int defaultValue, IntAttributes attributes = {})
{
    layout.add (std::make_unique<juce::AudioParameterInt> (id (identifier), name, minimum, maximum,
                                                           defaultValue, attributes));
}

void addBool (Layout& layout, const juce::String& identifier, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (id (identifier), name, defaultValue));
}

// The figures are minimum, maximum, step and skew. A skew above 1 gives the loud end more of the
// travel: halfway is 0.5^(1/2.5), about 0.758 of the range, or roughly -10 dB. The minimum matches
// the point where processBlock switches to zero gain.
juce::NormalisableRange<float> volumeRange()
{
    return { -60.0f, 6.0f, 0.1f, 2.5f };
}

// Indexed by lane. If numLanes grows without new entries here, the extra lanes silently default to
// CC 0.
constexpr int defaultLaneTargets[tvr::HumanizerEngine::numLanes] = { 1, 11, 7, 74, 2, 71, 91, 93 };

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout TavroLuneProcessor::createParameterLayout()
{
    Layout layout;

    // In seconds, while the other times are in milliseconds; feedMonitor multiplies it directly by
    // the sample rate.
    addFloat (layout, "window", "Window", { 0.5f, 10.0f, 0.01f, 1.0f }, 5.0f, "s");
    // A skew below 1 favours short times: half the travel is 0.5^2.5, about 0.177 of the range, or
    // roughly 892 ms.
    addFloat (layout, "threshold", "Long-note threshold", { 10.0f, 5000.0f, 1.0f, 0.4f }, 500.0f, "ms");
    addBool (layout, "playback_only", "Playback only", true);
    addBool (layout, "multicore", "Multi-core rendering", true);
    addInt (layout, "timing_var", "Ensemble timing", 0, 100, 0, IntAttributes().withLabel ("ms"));
    addBool (layout, "phrase_on", "Phrase humanize", false);
    addInt (layout, "phrase_cc", "Phrase CC", 0, 127, 1);
    addFloat (layout, "phrase_gap", "Phrase note gap", { 10.0f, 1000.0f, 1.0f, 0.5f }, 100.0f, "ms");
    addFloat (layout, "phrase_silence", "Phrase silence", { 100.0f, 5000.0f, 10.0f, 0.5f }, 1000.0f, "ms");
    addInt (layout, "phrase_octave", "Phrase scale per octave", 0, 100, 70);
    addInt (layout, "phrase_variation", "Phrase variation", 0, 100, 10);

    // Follower CCs run to 128, one past the last MIDI controller; that extra value, also the
    // default, reads as "Off".
    const auto followerText = IntAttributes().withStringFromValueFunction (followerCcText);
    const auto percent = IntAttributes().withLabel ("%");
    addInt (layout, "phrase_depth_cc", "Vibrato depth CC", 0, 128, 128, followerText);
    addInt (layout, "phrase_depth_scale", "Vibrato depth scale", 0, 200, 100, percent);
    addInt (layout, "phrase_depth_offset", "Vibrato depth offset", -64, 64, 0);
    addInt (layout, "phrase_rate_cc", "Vibrato rate CC", 0, 128, 128, followerText);
    addInt (layout, "phrase_rate_scale", "Vibrato rate scale", 0, 200, 100, percent);
    addInt (layout, "phrase_rate_offset", "Vibrato rate offset", -64, 64, 0);

    // Needs both conversions, so that a note name typed in the host is read back as a number.
    addInt (layout, "phrase_low", "Keyswitch threshold", 0, 127, 12,
            IntAttributes().withStringFromValueFunction (keyswitchNoteText)
                           .withValueFromStringFunction (keyswitchNoteFromText));

    addFloat (layout, "master_vol", "Master volume", volumeRange(), 0.0f, "dB");

    // Identifiers count from 0 and names from 1: "slot0_vol" is shown as "Slot 1 volume". The
    // lanes below do the same.
    for (int slot = 0; slot < numSlots; ++slot)
        addFloat (layout, slotVolParamID (slot), "Slot " + juce::String (slot + 1) + " volume", volumeRange(), 0.0f, "dB");

    for (int lane = 0; lane < tvr::HumanizerEngine::numLanes; ++lane)
    {
        const auto prefix = "Lane " + juce::String (lane + 1) + " ";

        addBool (layout, laneParamID (lane, "on"), prefix + "On", lane == 0);
        // The top of the range is pitch bend, not a controller. feedMonitor sizes its table to
        // pitchBendTarget + 1 to cover it.
        addInt (layout, laneParamID (lane, "cc"), prefix + "Target", 0, tvr::pitchBendTarget, defaultLaneTargets[lane],
                IntAttributes().withStringFromValueFunction (laneTargetText));
        // The engines receive the index of the choice, so reordering the list would change what 0
        // and 1 mean to them.
        layout.add (std::make_unique<juce::AudioParameterChoice> (id (laneParamID (lane, "mode")), prefix + "Mode",
                                                                  juce::StringArray { "Replace", "Scale" }, 0));
        addInt (layout, laneParamID (lane, "min"), prefix + "Min", 0, 127, 0);
        addInt (layout, laneParamID (lane, "max"), prefix + "Max", 0, 127, 127);
        addInt (layout, laneParamID (lane, "glide"), prefix + "Glide", 0, 500, 30);
        addInt (layout, laneParamID (lane, "variation"), prefix + "Variation", 0, 100, 25);
    }

    return layout;
}

// For example, lane 2 with "cc" gives "lane2_cc".
juce::String TavroLuneProcessor::laneParamID (int lane, const char* suffix)
{
    return "lane" + juce::String (lane) + "_" + suffix;
}

juce::String TavroLuneProcessor::slotVolParamID (int slot)
{
    return "slot" + juce::String (slot) + "_vol";
}

// The unnamed second argument is the maximum text length JUCE passes; it is ignored here and in
// the functions below.
juce::String TavroLuneProcessor::followerCcText (int value, int)
{
    return value > 127 ? juce::String ("Off") : "CC " + juce::String (value);
}

// Has no "Off" text, since each lane has its own on switch.
juce::String TavroLuneProcessor::laneTargetText (int value, int)
{
    return value == tvr::pitchBendTarget ? juce::String ("Pitch bend") : "CC " + juce::String (value);
}

juce::String TavroLuneProcessor::keyswitchNoteText (int value, int)
{
    return tvr::midiNoteName (value);
}

// A negative result means the text was not a note name, and 12 is used instead. That repeats the
// default given in the layout, so the two must be changed together.
int TavroLuneProcessor::keyswitchNoteFromText (const juce::String& text)
{
    const int note = tvr::midiNoteFromName (text);
    return note >= 0 ? note : 12;
}
