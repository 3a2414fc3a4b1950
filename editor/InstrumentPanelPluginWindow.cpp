#include "InstrumentPanelPluginWindow.h"

#include "Palette.h"
#include "TavroLuneProcessor.h"

#include <algorithm>

namespace
{

constexpr int minimumWidth = 300;
constexpr int minimumHeight = 200;

// The window's content: the editor, in an area of at least 300 x 200. A plug-in's own editor keeps
// its own size at the top left; the generic editor fills the area, which the user may resize.
// The plug-in's editor is never made larger than it asks to be: a hosted view is attached to an
// embedding of its editor's size, and some plug-ins draw cut off when that embedding later shrinks
// back to the size they asked for.
class EditorHolder final : public juce::Component
{
public:
    EditorHolder (std::unique_ptr<juce::AudioProcessorEditor> content, bool fills)
        : editor (std::move (content)), fillsArea (fills)
    {
        addAndMakeVisible (*editor);
        fitToEditor();
    }

    void resized() override
    {
        if (fillsArea)
            editor->setBounds (getLocalBounds());
    }

    // The editor's own size changes (a hosted view asking for another size) carry over to the
    // window, which follows its content.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get())
            fitToEditor();
    }

private:
    void fitToEditor()
    {
        setSize (juce::jmax (minimumWidth, editor->getWidth()), juce::jmax (minimumHeight, editor->getHeight()));
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const bool fillsArea;
};

} // namespace

InstrumentPanel::PluginWindow::PluginWindow (const juce::String& title, juce::AudioPluginInstance* instance)
    : juce::DocumentWindow (title, Palette::pageBackground, juce::DocumentWindow::closeButton, false),
      plugin (instance)
{
}

InstrumentPanel::PluginWindow::~PluginWindow() = default;

void InstrumentPanel::PluginWindow::fitGenericEditor (PluginParameterEditor& editor, juce::Rectangle<int> workArea)
{
    constexpr int titleBarAllowance = 48;
    constexpr int leastHeight = PluginParameterEditor::leastHeight;
    editor.setSize (editor.getWidth(), juce::jlimit (leastHeight, juce::jmax (leastHeight, workArea.getHeight() - titleBarAllowance),
                                                     editor.contentHeight()));
}

std::unique_ptr<juce::AudioProcessorEditor> InstrumentPanel::PluginWindow::createEditorFor (juce::AudioPluginInstance& instance,
                                                                                           juce::Rectangle<int> workArea)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor != nullptr)
        return editor;

    auto generic = std::make_unique<PluginParameterEditor> (instance);
    if (! workArea.isEmpty())
        fitGenericEditor (*generic, workArea);
    return generic;
}

void InstrumentPanel::PluginWindow::closeButtonPressed()
{
    // The handler destroys the window, its own std::function with it: it runs once this call (and
    // the close button's click) has returned, on a copy of itself.
    juce::MessageManager::callAsync ([window = juce::Component::SafePointer<PluginWindow> (this)]
    {
        if (window == nullptr || ! window->onClose)
            return;
        const auto handler = window->onClose;
        handler (window.getComponent());
    });
}

void InstrumentPanel::openEditorWindow (int slot, InstrumentRack::PluginRole role)
{
    if (! juce::isPositiveAndBelow (slot, InstrumentRack::numSlots))
        return;

    auto& place = processor.rack.slots[(size_t) slot];
    auto* instance = role == InstrumentRack::PluginRole::instrument ? place.instrument.get() : place.insert.get();
    if (instance == nullptr)
        return;

    for (auto& open : windows)
    {
        if (open->plugin == instance)
        {
            open->toFront (true);
            return;
        }
    }

    auto window = std::make_unique<PluginWindow> (instance->getName(), instance);
    window->onClose = [this] (PluginWindow* closing)
    {
        const auto found = std::find_if (windows.begin(), windows.end(), [closing] (auto& w) { return w.get() == closing; });
        if (found == windows.end())
            return;

        // Out of the list first, so that nothing the editor does while it goes finds it there.
        auto gone = std::move (*found);
        windows.erase (found);
    };

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    auto editor = PluginWindow::createEditorFor (*instance, display != nullptr ? display->userArea : juce::Rectangle<int>());
    const bool generic = dynamic_cast<PluginParameterEditor*> (editor.get()) != nullptr;

    // Style, size and place are all settled before the window gets a peer. A style changed later
    // makes a new peer, under which an embedded plug-in view would be lost. Size and place given
    // after the peer is made are further requests to the window system (first the screen's
    // corner, then the centre); under load the window manager grants them late, a position read
    // back in between (the corner) goes out again with the next resize, and the window stays there.
    window->setUsingNativeTitleBar (true);
    window->setResizable (generic, false);
    window->setContentOwned (new EditorHolder (std::move (editor), generic), true);
    window->centreWithSize (window->getWidth(), window->getHeight());
    if (! windows.empty())
    {
        // Each further window a little down and right of the last one opened, so that none hides
        // another completely; kept inside the work area of the last one's screen.
        // The position asked for is the frame's (the window manager puts its title bar there), the
        // last one's is its content's: its frame is taken off.
        const auto& previous = *windows.back();
        const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (previous.getScreenBounds())->userArea;
        juce::BorderSize<int> frame;
        if (auto* peer = previous.getPeer())
            if (const auto known = peer->getFrameSizeIfPresent())
                frame = *known;
        const auto position = previous.getScreenPosition() - juce::Point<int> (frame.getLeft(), frame.getTop());
        window->setBounds (window->getBounds().withPosition (position + juce::Point<int> (30, 30)).constrainedWithin (area));
    }
    window->addToDesktop();

    auto& shown = *window;
    windows.push_back (std::move (window));
    shown.setVisible (true);
    // On its first paint the framework sends a window its bounds once more, taking the position
    // it last read back from the window system. It paints now, before any event is read.
    if (auto* peer = shown.getPeer())
        peer->performAnyPendingRepaintsNow();
    shown.toFront (true);
}
