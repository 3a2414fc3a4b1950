#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's audio processor.
class TavroLuneProcessor : public juce::AudioProcessor
{
public:
    // The 91 host-automatable parameters, in the order the host lists them.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // "lane" + lane + "_" + suffix, e.g. lane2_glide.
    static juce::String laneParamID (int lane, const char* suffix);

    // "slot" + slot + "_vol", e.g. slot3_vol.
    static juce::String slotVolParamID (int slot);

    // Value texts of the parameters that show one; pure, callable on any thread.
    static juce::String followerCcText (int value, int maximumLength);
    static juce::String laneTargetText (int value, int maximumLength);
    static juce::String keyswitchNoteText (int value, int maximumLength);
    static int keyswitchNoteFromText (const juce::String& text);
};
