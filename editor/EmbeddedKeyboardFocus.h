#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Shares the keyboard between the editor and the host it is embedded in (X11).
//
// The framework moves the X input focus into the editor's window on every mouse press, so after a
// click on a slider or a button the host no longer gets its keys (its transport shortcuts, say).
// This hands the focus back to the host's window after each click that leaves no text field of
// the editor being edited, and when an edit ends.
//
// It also keeps a text field's keys with it: when the window gets the X focus back only after a
// quick click has already opened the field, the framework gives the keyboard focus to the control
// that had it when the window last lost the focus, and the typed text would go there. And when the
// window loses the X focus to the host right after the click opened the field (the host's window
// manager activating the host's window, or an earlier hand-back arriving late), the field takes
// it back once, as long as the pointer is still on the editor.
//
// Nothing is handed back while a menu or dialog of the editor is open (they take the keys
// themselves), nor on other platforms. Message thread only.
class EmbeddedKeyboardFocus final : private juce::FocusChangeListener,
                                    private juce::MouseListener,
                                    private juce::Timer
{
public:
    explicit EmbeddedKeyboardFocus (juce::Component& editor);
    ~EmbeddedKeyboardFocus() override;

    // True while one of the editor's own text fields has the keyboard focus.
    bool isEditingText() const;

private:
    void globalFocusChanged (juce::Component* focused) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void timerCallback() override;

    // Remembers the editor's text field that has the keyboard focus now, if any.
    void noteFocusedField();

    // True while the last field is showing, has been opened within 2 s and no press came since.
    bool fieldJustOpened() const;

    // Hands the keyboard back when no text field is edited; asks for it when one is.
    void update();

    juce::Component& editor;
    bool editing = false;

    // The text field that last took the keyboard focus, when, and the mouse presses counted then.
    juce::Component::SafePointer<juce::TextEditor> lastField;
    juce::uint32 fieldFocusedAt = 0;
    int presses = 0, pressesAtField = 0;
    // Whether the X focus has been taken back for the last field's opening already.
    bool reclaimed = false;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedKeyboardFocus)
};
