#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// Centres on a component the dialogs that open without an owner. JUCE's plug-in list opens its
// scan dialogs (the folder chooser, the progress, its warnings) with none: they come up centred
// on the screen or on whichever window of the process happens to be active, away from an editor
// embedded in a host's window.
//
// Message thread only. Dialogs already on the desktop when this starts looking are left alone.
class DialogCentring : private juce::ComponentListener, private juce::Timer
{
public:
    explicit DialogCentring (juce::Component& over);
    ~DialogCentring() override;

    // Runs an action that may open dialogs: those it shows are centred before it returns, before
    // the window system has placed them, and those it leaves hidden when they are shown.
    void run (const std::function<void()>& action);

    // While watching, a dialog opened by a callback outside run() is centred within a tick
    // (20 ms) of showing.
    void setWatching (bool shouldWatch);

private:
    // Looks at the dialogs on the desktop not yet seen: adopts them (centring those showing) or,
    // with adopt false, only notes them as not ours.
    void lookForNewDialogs (bool adopt);
    void centre (juce::AlertWindow& dialog);
    void forget (juce::Component& dialog);

    void componentVisibilityChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;
    void timerCallback() override;

    juce::Component& over;
    // Every dialog seen, listened to until it goes, so that no pointer here outlives its window.
    std::vector<juce::AlertWindow*> adopted, ignored;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogCentring)
};
