#pragma once

#include "EmbeddedKeyboardFocus.h"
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
    // Shows the controls' tooltips inside the editor (a child, so no window of its own in the
    // host). The framework shows tips only while the process is the active application, which on
    // Linux means holding the X focus; an editor embedded in a host's window rarely does, so here a
    // tip shows whenever the pointer rests on a control with no button down and no modal dialog
    // in the way.
    struct EmbeddedTooltipWindow final : juce::TooltipWindow
    {
        using juce::TooltipWindow::TooltipWindow;
        juce::String getTipFor (juce::Component& c) override
        {
            if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || c.isCurrentlyBlockedByAnotherModalComponent())
                return {};
            if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
                return client->getTooltip();
            return {};
        }
    };
    EmbeddedTooltipWindow tooltipWindow { this, 700 };
    EmbeddedKeyboardFocus keyboardFocus { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavroLuneEditor)
};
