#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// Centres on a component the dialogs that its own actions open without an owner. JUCE's plug-in
// list opens its scan dialogs (the folder chooser, the progress, its warnings) with none: they come
// up centred on the screen or on whichever window of the process happens to be active, away from
// an editor embedded in a host's window.
//
// A dialog is this one's when an action given to run() opens it, or when it opens in the message
// in which one of this one's dialogs ends (is dismissed or deleted): the list opens its warnings
// from the callback of the dialog before them, and its "Scan complete" box right after deleting
// its progress window. Any other dialog of the process, another instance's included, is left where
// it is, and so are the dialogs already on the desktop when this starts looking.
//
// Message thread only.
class DialogCentring : private juce::ComponentListener
{
public:
    explicit DialogCentring (juce::Component& over);
    ~DialogCentring() override;

    // Runs an action that may open dialogs: those it shows are centred before it returns, before
    // the window system has placed them, and those it leaves hidden when they are shown.
    void run (const std::function<void()>& action);

private:
    // Looks at the dialogs on the desktop not yet seen: adopts them (centring those showing) or,
    // with adopt false, only notes them as not ours.
    void lookForNewDialogs (bool adopt);
    // Asks to be told when the dialog's modal state ends, before the callbacks it already has.
    void followModalEnd (juce::AlertWindow& dialog);
    void centre (juce::AlertWindow& dialog);
    void forget (juce::Component& dialog);

    // One of ours has ended: the dialogs that open until the end of this message are ours too.
    void claimFollowUps();
    // Adopts what opened since the claim began, and ends it.
    void endClaim();
    // Ends whichever claim is open, of any instance, so that it cannot take what opens next.
    static void endAnyClaim();

    void componentVisibilityChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;

    juce::Component& over;
    // Every dialog seen, listened to until it goes, so that no pointer here outlives its window.
    std::vector<juce::AlertWindow*> adopted, ignored;

    // The one instance whose claim is open, if any; all instances share the message thread.
    static DialogCentring* claimant;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DialogCentring)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogCentring)
};
