#include "DialogCentring.h"

#include <algorithm>

namespace
{
bool holds (const std::vector<juce::AlertWindow*>& list, const juce::Component* c)
{
    return std::find (list.begin(), list.end(), c) != list.end();
}
} // namespace

DialogCentring* DialogCentring::claimant = nullptr;

DialogCentring::DialogCentring (juce::Component& o) : over (o) {}

DialogCentring::~DialogCentring()
{
    if (claimant == this)
        claimant = nullptr;

    for (auto* list : { &adopted, &ignored })
        for (auto* dialog : *list)
            dialog->removeComponentListener (this);
}

void DialogCentring::run (const std::function<void()>& action)
{
    // An open claim would otherwise take what the action opens.
    endAnyClaim();
    lookForNewDialogs (false);
    action();
    lookForNewDialogs (true);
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
        {
            followModalEnd (*dialog);
            centre (*dialog);
        }
    }
}

void DialogCentring::followModalEnd (juce::AlertWindow& dialog)
{
    if (! dialog.isCurrentlyModal (false))
        return;

    // The manager calls a dialog's callbacks last attached first, so this one runs before the
    // callback the dialog was opened with, which may open the next dialog. Attached twice to one
    // modal state it claims twice, which does no harm; a dialog deleted while modal is reported
    // later, in another message, and its deletion has claimed already.
    juce::WeakReference<DialogCentring> self (this);
    juce::Component::SafePointer<juce::Component> target (&dialog);
    juce::ModalComponentManager::getInstance()->attachCallback (&dialog, juce::ModalCallbackFunction::create ([self, target] (int)
    {
        if (auto* centring = self.get(); centring != nullptr && target != nullptr)
            centring->claimFollowUps();
    }));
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

void DialogCentring::claimFollowUps()
{
    // What opened before now, in this message or earlier ones, is not a follow-up of ours.
    endAnyClaim();
    lookForNewDialogs (false);
    claimant = this;

    // Posted behind the message running now: the claim lasts to its end, no longer.
    juce::WeakReference<DialogCentring> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (auto* centring = self.get(); centring != nullptr && claimant == centring)
            centring->endClaim();
    });
}

void DialogCentring::endClaim()
{
    claimant = nullptr;
    lookForNewDialogs (true);
}

void DialogCentring::endAnyClaim()
{
    if (claimant != nullptr)
        claimant->endClaim();
}

void DialogCentring::componentVisibilityChanged (juce::Component& component)
{
    if (! component.isVisible() || ! holds (adopted, &component))
        return;

    // Told before the window is mapped, so it is placed before anyone sees it; a dialog shown by
    // entering its modal state has its callback attached by now.
    auto& dialog = static_cast<juce::AlertWindow&> (component);
    followModalEnd (dialog);
    centre (dialog);
}

void DialogCentring::componentBeingDeleted (juce::Component& component)
{
    const bool ours = holds (adopted, &component);
    forget (component);
    if (ours)
        claimFollowUps();
}
