#pragma once

#include "CurveEditorComponent.h"
#include "CurvePresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class TavroLuneProcessor;

// The "Notes" page: the global humanising controls, the eight curve lanes, the selected lane's
// controls, its curve preset and its breakpoint editor. Message thread only.
class HumanizePanel : public juce::Component,
                      private juce::ListBoxModel,
                      private juce::Timer,
                      private juce::ChangeListener
{
public:
    explicit HumanizePanel (TavroLuneProcessor& p);
    ~HumanizePanel() override;

    void resized() override;

    // Binds the lane controls and the curve editor to a lane (at most 7).
    void selectLane (int lane);

    // Refills the preset box; selects nothing (callers follow with refreshPresetSelection).
    void rebuildPresetBox();

    // Shows the preset the selected lane's curve equals, or "Custom", and enables rename and
    // delete only for a user preset.
    void refreshPresetSelection();

    // The first user preset equal to the selected lane's curve, or -1.
    int matchedUserPresetIndex() const;

    // A lane row's caption: lane number from 1, "  ·  ", and "Pitch bend" or "CC n".
    static juce::String laneRowText (int lane, int target);

    // The name a user preset gets for a typed name: at most 64 characters, and never a factory
    // preset's name (" (user)" is added to one).
    static juce::String userPresetName (const juce::String& typed);

    void savePresetAs();
    void renameSelectedPreset();
    void deleteSelectedPreset();

    // After a preset action: when the settings file did not take it (yet), a box says why.
    void sayIfPresetsNotSaved();

private:
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void timerCallback() override;

    // The processor restored a state: the curves may all be new.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // The preset box's onChange: runs an action item or applies the chosen preset.
    void presetChosen();
    void applyPreset (std::vector<tvr::BreakpointCurve::Point> points);
    std::vector<tvr::BreakpointCurve::Point> selectedCurvePoints() const;

public:
    TavroLuneProcessor& processor;
    tvr::UserCurvePresets userPresets;

    juce::Slider windowSlider, thresholdSlider, timingSlider;
    juce::Label windowLabel, thresholdLabel, timingLabel;
    juce::ToggleButton playbackOnlyToggle { "Playback only" };

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> windowAttachment, thresholdAttachment,
        timingAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> playbackOnlyAttachment;

    juce::ListBox laneList;
    int selectedLane = 0;

    juce::ToggleButton laneOnToggle { "Enabled" };
    juce::ComboBox targetBox, modeBox, presetBox;
    juce::Label presetLabel;
    juce::Slider minSlider, maxSlider, glideSlider, variationSlider;
    juce::Label targetLabel, modeLabel, minLabel, maxLabel, glideLabel, variationLabel, hintLabel;

    CurveEditorComponent curveEditor;

    // The selected lane's bindings, in the order on, cc, mode, min, max, glide, variation.
    std::array<std::unique_ptr<juce::ParameterAttachment>, 7> laneAttachments;

    static constexpr int saveItem = 9001;
    static constexpr int renameItem = 9002;
    static constexpr int deleteItem = 9003;
    static constexpr int firstUserItem = 1000;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HumanizePanel)
};
