#include "TavroLuneEditor.h"

#include "Palette.h"
#include "ScopedXErrorTrap.h"
#include "TavroLuneProcessor.h"

// Defined beside the editor, so that the processor's own files never include an editor header.
juce::AudioProcessorEditor* TavroLuneProcessor::createEditor()
{
    return new TavroLuneEditor (*this);
}

TavroLuneEditor::TavroLuneEditor (TavroLuneProcessor& p)
    : juce::AudioProcessorEditor (p),
      phrasePanel (p),
      humanizePanel (p),
      instrumentPanel (p),
      monitorPanel (p)
{
    // From the first editor on, X errors of the framework's connection stay away from the host:
    // its window handling walks and addresses windows the host owns, which the host or its window
    // manager may destroy at any moment (a frame as a window closes, the embedding window).
    ScopedXErrorTrap::holdUntilShutdown();

    header.setOpaque (true);
    addAndMakeVisible (header);

    // The pages are members: the tabbed component shows them but never deletes them.
    tabs.addTab ("Phrase", Palette::pageBackground, &phrasePanel, false);
    tabs.addTab ("Notes", Palette::pageBackground, &humanizePanel, false);
    tabs.addTab ("Instrument", Palette::pageBackground, &instrumentPanel, false);
    tabs.addTab ("Monitor", Palette::pageBackground, &monitorPanel, false);
    // "Notes" first: the Monitor page stays hidden, and so idle, until its tab is chosen.
    tabs.setCurrentTabIndex (1);
    tabs.setColour (juce::TabbedComponent::backgroundColourId, Palette::tabBar);
    tabs.setColour (juce::TabbedComponent::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (tabs);

    enableButton.setTooltip ("Enable/disable the humanizer in EVERY instance in this session: disabled, MIDI "
                             "passes straight through while instruments and inserts keep running. Not saved "
                             "with the project.");
    enableButton.onClick = [this]
    {
        TavroLuneProcessor::globalBypass.store (! TavroLuneProcessor::globalBypass.load());
        refreshBypassButton();
    };
    // Added last, so it lies in front of the header it overlaps.
    addAndMakeVisible (enableButton);

    refreshBypassButton();
    startTimer (250);

    setResizable (true, true);
    setResizeLimits (760, 560, 2200, 1600);
    setSize (960, 696);
}

TavroLuneEditor::~TavroLuneEditor() = default;

void TavroLuneEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int headerHeight = juce::jmin (h, 56);
    header.setBounds (0, 0, w, headerHeight);

    const int cell = juce::jmin (w, 122);
    enableButton.setBounds ((w - cell) + (cell - 108) / 2, (headerHeight - 26) / 2, 108, 26);

    tabs.setBounds (0, headerHeight, w, h - headerHeight);
}

void TavroLuneEditor::timerCallback()
{
    // Follows clicks made in any instance's window.
    refreshBypassButton();
}

void TavroLuneEditor::refreshBypassButton()
{
    const bool bypassed = TavroLuneProcessor::globalBypass.load();
    const juce::String text = bypassed ? "Disabled" : "Enabled";
    if (enableButton.getButtonText() != text)
        enableButton.setButtonText (text);

    enableButton.setColour (juce::TextButton::buttonColourId,
                            bypassed ? Palette::disabledSwitch : Palette::enabledSwitch);
    enableButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
}
