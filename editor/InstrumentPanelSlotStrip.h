#pragma once

#include "InstrumentPanel.h"

// One row of the "Instrument" page for one rack slot: its number, its load meter, the instrument
// and insert places with their unload and "Edit" buttons, and the slot's volume.
//
// Message thread only. The slot's instance pointers are read without the rack lock, since only
// the message thread replaces them.
class InstrumentPanel::SlotStrip : public juce::Component
{
public:
    SlotStrip (InstrumentPanel& owner, int slotIndex);
    ~SlotStrip() override;

    void resized() override;

    // Place captions, enabled buttons and opacity, from the rack.
    void refresh();

    // Takes the slot's peak times (exchange with 0) and shows them, smoothed.
    void updateLoad();

    InstrumentPanel& panel;
    int slot;
    juce::Label numberLabel;
    juce::Label loadLabel;
    float shownInstrumentMs = 0.0f;
    float shownInsertMs = 0.0f;
    juce::TextButton instrumentButton;
    juce::TextButton unloadInstrumentButton { "x" };
    juce::TextButton editInstrumentButton { "Edit" };
    juce::TextButton insertButton;
    juce::TextButton unloadInsertButton { "x" };
    juce::TextButton editInsertButton { "Edit" };
    juce::Slider volumeSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlotStrip)
};
