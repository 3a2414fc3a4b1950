#pragma once

#include "HeaderComponent.h"
#include "HumanizePanel.h"
#include "InstrumentPanel.h"
#include "MonitorPanel.h"
#include "PhrasePanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TavroLuneProcessor;

// The plug-in's window: the header with the process-wide enable switch at its right end, and the
// four pages in tabs below it. Everything runs on the message thread.
class TavroLuneEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit TavroLuneEditor (TavroLuneProcessor& p);
    ~TavroLuneEditor() override;

    void resized() override;

    // Makes the switch show the current value of the process-wide bypass flag.
    void refreshBypassButton();

private:
    void timerCallback() override;

    HeaderComponent header;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    PhrasePanel phrasePanel;
    HumanizePanel humanizePanel;
    InstrumentPanel instrumentPanel;
    MonitorPanel monitorPanel;
    juce::TextButton enableButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavroLuneEditor)
};
