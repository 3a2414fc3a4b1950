#include "InstrumentPanelSlotStrip.h"

#include "TavroLuneProcessor.h"

namespace
{

using Role = InstrumentRack::PluginRole;

// The insert runs only when the slot's insert buffer holds all of its channels and it has at
// least one of each; the rack skips it otherwise, and the caption says so.
bool insertIsBypassed (juce::AudioPluginInstance& insert, const InstrumentRack::Slot& slot)
{
    const int ins = insert.getTotalNumInputChannels();
    const int outs = insert.getTotalNumOutputChannels();
    return ins < 1 || outs < 1 || juce::jmax (ins, outs) > slot.fxBuffer.getNumChannels();
}

void setTextIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText (text);
}

} // namespace

InstrumentPanel::SlotStrip::SlotStrip (InstrumentPanel& owner, int slotIndex) : panel (owner), slot (slotIndex)
{
    numberLabel.setText (juce::String (slot + 1), juce::dontSendNotification);
    numberLabel.setFont (juce::Font (16.0f, juce::Font::bold));
    numberLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (numberLabel);

    loadLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    loadLabel.setJustificationType (juce::Justification::centredRight);
    loadLabel.setMinimumHorizontalScale (1.0f);
    loadLabel.setTooltip ("Peak render time of this slot per audio block: instrument, then insert FX. Turns orange "
                          "past half the block's real-time budget, red when the slot alone exceeds it.");
    addAndMakeVisible (loadLabel);

    auto& processor = panel.processor;
    instrumentButton.onClick = [this] { panel.startBrowsing (slot, Role::instrument); };
    unloadInstrumentButton.onClick = [this, &processor]
    {
        processor.rack.setInstance (slot, Role::instrument, nullptr);
        processor.markStateChanged();
    };
    insertButton.onClick = [this] { panel.startBrowsing (slot, Role::insert); };
    unloadInsertButton.onClick = [this, &processor]
    {
        processor.rack.setInstance (slot, Role::insert, nullptr);
        processor.markStateChanged();
    };
    editInstrumentButton.onClick = [this] { panel.openEditorWindow (slot, Role::instrument); };
    editInsertButton.onClick = [this] { panel.openEditorWindow (slot, Role::insert); };

    for (auto* button : { &instrumentButton, &unloadInstrumentButton, &editInstrumentButton,
                          &insertButton, &unloadInsertButton, &editInsertButton })
        addAndMakeVisible (button);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 62, 20);
    volumeSlider.setTextValueSuffix (" dB");
    addAndMakeVisible (volumeSlider);
    volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        panel.processor.parameters, TavroLuneProcessor::slotVolParamID (slot), volumeSlider);
}

InstrumentPanel::SlotStrip::~SlotStrip() = default;

void InstrumentPanel::SlotStrip::refresh()
{
    const auto& s = panel.processor.rack.slots[(size_t) slot];
    const bool hasInstrument = s.instrument != nullptr;
    const bool hasInsert = s.insert != nullptr;

    setTextIfChanged (instrumentButton, hasInstrument ? s.instrument->getName() : juce::String ("Load instrument..."));

    juce::String insertText ("Load insert FX...");
    if (hasInsert)
        insertText = s.insert->getName() + (insertIsBypassed (*s.insert, s) ? " (bypassed)" : "");
    setTextIfChanged (insertButton, insertText);

    unloadInstrumentButton.setEnabled (hasInstrument);
    editInstrumentButton.setEnabled (hasInstrument);
    unloadInsertButton.setEnabled (hasInsert);
    editInsertButton.setEnabled (hasInsert);

    setAlpha (hasInstrument ? 1.0f : 0.7f);
}

void InstrumentPanel::SlotStrip::updateLoad()
{
    auto& rack = panel.processor.rack;
    auto& peaks = rack.slotPeaks[(size_t) slot];

    // Taken on every tick, also for an empty slot, so that no stale peak shows up later.
    shownInstrumentMs = smoothLoad (shownInstrumentMs, peaks.peakInstrumentMs.exchange (0.0f));
    shownInsertMs = smoothLoad (shownInsertMs, peaks.peakInsertMs.exchange (0.0f));

    const auto& s = rack.slots[(size_t) slot];
    if (s.instrument == nullptr)
    {
        loadLabel.setText ({}, juce::dontSendNotification);
        return;
    }

    auto text = formatLoad (shownInstrumentMs) + " ms";
    if (s.insert != nullptr)
        text << "\nfx " << formatLoad (shownInsertMs);
    loadLabel.setText (text, juce::dontSendNotification);

    loadLabel.setColour (juce::Label::textColourId,
                         loadColour (shownInstrumentMs + shownInsertMs, rack.budgetMs.load (std::memory_order_relaxed), *this));
}

void InstrumentPanel::SlotStrip::resized()
{
    auto area = getLocalBounds().withTrimmedTop (4).withHeight (juce::jmax (0, getHeight() - 8));

    numberLabel.setBounds (area.removeFromLeft (28));
    loadLabel.setBounds (area.removeFromLeft (50));
    area.removeFromLeft (6);

    auto layoutGroup = [] (juce::Rectangle<int> group, juce::Button& main, juce::Button& unload, juce::Button& edit)
    {
        edit.setBounds (group.removeFromRight (44).reduced (2));
        unload.setBounds (group.removeFromRight (24).reduced (2));
        main.setBounds (group.reduced (2));
    };

    layoutGroup (area.removeFromLeft (juce::jmax (180, area.getWidth() / 3)),
                 instrumentButton, unloadInstrumentButton, editInstrumentButton);
    area.removeFromLeft (8);
    layoutGroup (area.removeFromLeft (juce::jmax (160, area.getWidth() / 2)),
                 insertButton, unloadInsertButton, editInsertButton);
    area.removeFromLeft (8);
    volumeSlider.setBounds (area.reduced (2));
}
