#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class TavroLuneProcessor;

// The "Phrase" page: phrase shaping, its two followers and the keyswitch threshold. Every control is
// bound to one parameter for the page's whole life; everything runs on the message thread.
class PhrasePanel : public juce::Component
{
public:
    explicit PhrasePanel (TavroLuneProcessor& p);
    ~PhrasePanel() override;

    void resized() override;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // One follower row: caption, controller box ("Off" or a controller), scale and offset.
    void setupFollowerRow (juce::Label& caption, const juce::String& captionText, juce::ComboBox& ccBox,
                           juce::Slider& scaleSlider, juce::Slider& offsetSlider, const juce::String& ccParamID,
                           const juce::String& scaleParamID, const juce::String& offsetParamID,
                           std::unique_ptr<juce::ParameterAttachment>& ccAttachment,
                           std::unique_ptr<SliderAttachment>& scaleAttachment,
                           std::unique_ptr<SliderAttachment>& offsetAttachment);

    // Reads a committed note name; text that names no note puts the current value's name back.
    void lowNoteEdited();

    TavroLuneProcessor& processor;

    juce::ToggleButton enableToggle;
    juce::ComboBox dynamicsCcBox, depthCcBox, rateCcBox;
    juce::Slider gapSlider, silenceSlider, octaveSlider, variationSlider;
    juce::Slider depthScaleSlider, rateScaleSlider, depthOffsetSlider, rateOffsetSlider;
    juce::Label dynamicsCcLabel, gapLabel, silenceLabel, octaveLabel, variationLabel;
    juce::Label explanationLabel;
    juce::Label lowNoteLabel;
    juce::Label lowNoteEntry;
    juce::Label depthCcLabel, rateCcLabel;

    // Declared after the controls they drive, so they are destroyed first.
    std::unique_ptr<ButtonAttachment> phraseOnAttachment;
    std::unique_ptr<juce::ParameterAttachment> dynamicsCcAttachment;
    std::unique_ptr<juce::ParameterAttachment> lowNoteAttachment;
    std::unique_ptr<juce::ParameterAttachment> depthCcAttachment, rateCcAttachment;
    std::unique_ptr<SliderAttachment> gapAttachment, silenceAttachment, octaveAttachment, variationAttachment;
    std::unique_ptr<SliderAttachment> depthScaleAttachment, rateScaleAttachment, depthOffsetAttachment,
        rateOffsetAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhrasePanel)
};
