#include "DialogCentring.h"

#include <algorithm>

namespace
{
bool holds (const std::vector<juce::AlertWindow*>& list, const juce::Component* c)
{
    return std::find (list.begin(), list.end(), c) != list.end();
}
} // namespace

DialogCentring::DialogCentring (juce::Component& o) : over (o) {}

DialogCentring::~DialogCentring()
{
    for (auto* list : { &adopted, &ignored })
        for (auto* dialog : *list)
            dialog->removeComponentListener (this);
}

void DialogCentring::run (const std::function<void()>& action)
{
    lookForNewDialogs (false);
    action();
    lookForNewDialogs (true);
}

void DialogCentring::setWatching (bool shouldWatch)
{
    if (shouldWatch == isTimerRunning())
        return;

    if (shouldWatch)
    {
        lookForNewDialogs (false);
        startTimer (20);
    }
    else
    {
        stopTimer();
    }
}

void DialogCentring::lookForNewDialogs (bool adopt)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* dialog = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i));
        if (dialog == nullptr || holds (adopted, dialog) || holds (ignored, dialog))
            continue;

        dialog->addComponentListener (this);
        (adopt ? adopted : ignored).push_back (dialog);
        if (adopt && dialog->isVisible())
            centre (*dialog);
    }
}

void DialogCentring::centre (juce::AlertWindow& dialog)
{
    if (! over.isShowing())
        return;

    // Once shown, a dialog that grows or shrinks keeps its centre.
    dialog.centreAroundComponent (&over, dialog.getWidth(), dialog.getHeight());

    // On its first paint the framework sends the window its bounds once more, as last read back
    // from the window system, which may be from before this move was granted: it paints now.
    if (auto* peer = dialog.getPeer())
        peer->performAnyPendingRepaintsNow();
}

void DialogCentring::forget (juce::Component& dialog)
{
    dialog.removeComponentListener (this);
    for (auto* list : { &adopted, &ignored })
        list->erase (std::remove (list->begin(), list->end(), &dialog), list->end());
}

void DialogCentring::componentVisibilityChanged (juce::Component& component)
{
    // Told before the window is mapped, so it is placed before anyone sees it.
    if (component.isVisible() && holds (adopted, &component))
        centre (static_cast<juce::AlertWindow&> (component));
}

void DialogCentring::componentBeingDeleted (juce::Component& component)
{
    forget (component);
}

void DialogCentring::timerCallback()
{
    // While the component is hidden the dialogs that open are not ours to place, nor later.
    lookForNewDialogs (over.isShowing());
}
