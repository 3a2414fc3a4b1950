// The X11 declarations of the framework's window system (display, Xlib entry points) are needed
// here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "EmbeddedKeyboardFocus.h"

#include "HostWindowTree.h"
#include "ScopedXErrorTrap.h"

namespace
{
#if JUCE_LINUX || JUCE_BSD
using XSymbols = juce::X11Symbols;

::Display* display() { return juce::XWindowSystem::getInstance()->getDisplay(); }

bool holdsFocus (::Display* d, ::Window window)
{
    ::Window focus = 0;
    int revert = 0;
    XSymbols::getInstance()->xGetInputFocus (d, &focus, &revert);
    return focus == window;
}

void sendClientMessage (::Display* d, ::Window to, Atom type, long l0, long l1)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    XSymbols::getInstance()->xSendEvent (d, to, False, NoEventMask, &event);
}

// Gives the X focus to the host's window the way the window manager would: through the ICCCM
// focus message where the host takes it (a GTK host then focuses its own focus window), else
// directly.
void giveFocusToHost (::Window window)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* d = display();
    if (! holdsFocus (d, window))
        return;

    // The windows walked and addressed are the host's and its window manager's, which may go at
    // any moment (a frame as its window closes): a walk that met a window gone has learnt nothing
    // to trust, and the focus stays. The trap's end waits for the focus request's answer.
    ScopedXErrorTrap trap;
    const auto top = hostWindowTree::topLevelAbove (d, window);
    if (top == 0)
        return;

    const auto protocols = XSymbols::getInstance()->xInternAtom (d, "WM_PROTOCOLS", True);
    const auto takeFocus = XSymbols::getInstance()->xInternAtom (d, "WM_TAKE_FOCUS", True);
    const auto listed = hostWindowTree::property (d, top, "WM_PROTOCOLS", XA_ATOM);
    if (trap.failed())
        return;

    if (protocols != None && takeFocus != None && std::find (listed.begin(), listed.end(), takeFocus) != listed.end())
        sendClientMessage (d, top, protocols, (long) takeFocus, CurrentTime);
    else
        XSymbols::getInstance()->xSetInputFocus (d, top, RevertToParent, CurrentTime);
}

#endif
} // namespace

EmbeddedKeyboardFocus::EmbeddedKeyboardFocus (juce::Component& e) : editor (e)
{
#if JUCE_LINUX || JUCE_BSD
    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
#endif
}

EmbeddedKeyboardFocus::~EmbeddedKeyboardFocus()
{
#if JUCE_LINUX || JUCE_BSD
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
#endif
}

bool EmbeddedKeyboardFocus::isEditingText() const
{
    auto* focused = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
    return focused != nullptr && ! focused->isReadOnly() && editor.isParentOf (focused);
}

void EmbeddedKeyboardFocus::noteFocusedField()
{
    // A field counts as opened anew when it differs from the last one or a press came since: the
    // picker's filter is one field, opened again by every click on a slot's button.
    if (auto* field = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
        field != nullptr && editor.isParentOf (field) && (field != lastField.getComponent() || presses != pressesAtField))
    {
        lastField = field;
        fieldFocusedAt = juce::Time::getMillisecondCounter();
        pressesAtField = presses;
        reclaimed = false;
    }
}

bool EmbeddedKeyboardFocus::fieldJustOpened() const
{
    return lastField != nullptr && lastField->isShowing() && presses == pressesAtField
           && juce::Time::getMillisecondCounter() - fieldFocusedAt < 2000;
}

void EmbeddedKeyboardFocus::globalFocusChanged (juce::Component* focused)
{
    noteFocusedField();

    // When the window gets the X focus back after a click has already opened a text field (the
    // focus event comes after the release of a quick click), the framework hands the keys to the
    // control that held them when the window last lost the focus. The field opened by the last
    // click keeps them.
    if (focused != nullptr && dynamic_cast<juce::TextEditor*> (focused) == nullptr && editor.isParentOf (focused)
        && fieldJustOpened())
    {
        lastField->grabKeyboardFocus();
        return;
    }

    // The window loses the X focus just after a click opened a text field, the pointer still on
    // the editor: the host's window manager activated the host's window after the click, or an
    // earlier hand-back reached the host only now. The field takes the X focus back, once for
    // each opening. A click into another window would have moved the pointer off the editor.
    if (focused == nullptr && ! reclaimed && fieldJustOpened() && editor.isMouseOver (true))
    {
        if (auto* peer = editor.getPeer(); peer != nullptr && ! peer->isFocused())
        {
            reclaimed = true;
            lastField->grabKeyboardFocus();
            return;
        }
    }

    // Only an edit that starts or ends counts: the focus coming back into the editor from the host
    // must not send it away again.
    if (isEditingText() != editing)
        startTimer (50);
}

void EmbeddedKeyboardFocus::mouseDown (const juce::MouseEvent&)
{
    ++presses;
}

void EmbeddedKeyboardFocus::mouseUp (const juce::MouseEvent&)
{
    // The component's own handler has run: a text field opened by the click has the focus now
    // (focus notifications come later and may be merged, so it is noted here).
    noteFocusedField();
    // After the click has had its effect: a menu shown by it, say.
    startTimer (100);
}

void EmbeddedKeyboardFocus::timerCallback()
{
    stopTimer();
    update();
}

void EmbeddedKeyboardFocus::update()
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return;
    // A menu or a dialog of the editor takes the keys itself (a text field being edited is modal
    // too, but inside the editor).
    if (auto* modal = juce::Component::getCurrentlyModalComponent(); modal != nullptr && ! editor.isParentOf (modal))
        return;

    const bool nowEditing = isEditingText();
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    if (! nowEditing && peer->isFocused())
    {
        // Nothing in the editor claims the keys once they are the host's.
        juce::Component::unfocusAllComponents();
        giveFocusToHost (window);
    }
    editing = nowEditing;
#endif
}
