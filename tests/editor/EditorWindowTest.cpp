// The editor window without a display: its layout at the size limits and below them, the page it
// opens on, and the process-wide enable switch across instances.

#include "ComponentSnapshot.h"
#include "Palette.h"
#include "TavroLuneEditor.h"
#include "TavroLuneProcessor.h"

#include <gtest/gtest.h>

#include <memory>

using tvr::test::findChild;

namespace
{

// One instance with its editor open; the switch is the window's one direct TextButton child.
struct OpenEditor
{
    OpenEditor() : editor (dynamic_cast<TavroLuneEditor*> (processor.createEditor()))
    {
        header = findChild<HeaderComponent> (*editor);
        tabs = findChild<juce::TabbedComponent> (*editor);
        enableButton = findChild<juce::TextButton> (*editor);
    }

    juce::Colour switchColour() const { return enableButton->findColour (juce::TextButton::buttonColourId); }

    TavroLuneProcessor processor;
    std::unique_ptr<TavroLuneEditor> editor;
    HeaderComponent* header = nullptr;
    juce::TabbedComponent* tabs = nullptr;
    juce::TextButton* enableButton = nullptr;
};

// The flag is process-wide: every test starts and ends with humanising enabled.
class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override { TavroLuneProcessor::globalBypass = false; }
    void TearDown() override { TavroLuneProcessor::globalBypass = false; }
};

TEST_F (EditorWindow, LaysOutHeaderSwitchAndTabsAtEverySize)
{
    OpenEditor open;
    ASSERT_NE (open.editor, nullptr);
    ASSERT_NE (open.header, nullptr);
    ASSERT_NE (open.tabs, nullptr);
    ASSERT_NE (open.enableButton, nullptr);
    EXPECT_EQ (open.editor->getBounds(), juce::Rectangle<int> (0, 0, 960, 696));

    struct Case
    {
        int w, h;
        juce::Rectangle<int> header, button, tabs;
    };
    const Case cases[] = {
        { 760, 560, { 0, 0, 760, 56 }, { 645, 15, 108, 26 }, { 0, 56, 760, 504 } },
        { 960, 696, { 0, 0, 960, 56 }, { 845, 15, 108, 26 }, { 0, 56, 960, 640 } },
        { 2200, 1600, { 0, 0, 2200, 56 }, { 2085, 15, 108, 26 }, { 0, 56, 2200, 1544 } },
        // Lower than the header: all of it goes to the header, none to the tabs.
        { 300, 40, { 0, 0, 300, 40 }, { 185, 7, 108, 26 }, { 0, 40, 300, 0 } },
        // Narrower than the switch cell: the cell is the whole width.
        { 100, 56, { 0, 0, 100, 56 }, { -4, 15, 108, 26 }, { 0, 56, 100, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        open.editor->setSize (c.w, c.h);
        EXPECT_EQ (open.header->getBounds(), c.header);
        EXPECT_EQ (open.enableButton->getBounds(), c.button);
        EXPECT_EQ (open.tabs->getBounds(), c.tabs);
    }
}

TEST_F (EditorWindow, OpensOnTheNotesPageWithTheMonitorIdle)
{
    OpenEditor open;
    const juce::StringArray names { "Phrase", "Notes", "Instrument", "Monitor" };
    EXPECT_EQ (open.tabs->getTabNames(), names);
    EXPECT_EQ (open.tabs->getCurrentTabName(), "Notes");
    for (int i = 0; i < open.tabs->getNumTabs(); ++i)
        EXPECT_EQ (open.tabs->getTabBackgroundColour (i), Palette::pageBackground);
    EXPECT_FALSE (open.tabs->getTabContentComponent (3)->isVisible());
    EXPECT_FALSE (open.processor.monitorActive.load());
}

TEST_F (EditorWindow, SwitchFlipsTheProcessWideFlagAndShowsIt)
{
    OpenEditor open;
    EXPECT_EQ (open.enableButton->getButtonText(), "Enabled");
    EXPECT_EQ (open.switchColour(), Palette::enabledSwitch);
    EXPECT_EQ (open.enableButton->findColour (juce::TextButton::textColourOffId), juce::Colours::white);
    EXPECT_FALSE (open.enableButton->getClickingTogglesState());

    open.enableButton->onClick();
    EXPECT_TRUE (TavroLuneProcessor::globalBypass.load());
    EXPECT_EQ (open.enableButton->getButtonText(), "Disabled");
    EXPECT_EQ (open.switchColour(), Palette::disabledSwitch);
    EXPECT_FALSE (open.enableButton->getToggleState());

    open.enableButton->onClick();
    EXPECT_FALSE (TavroLuneProcessor::globalBypass.load());
    EXPECT_EQ (open.enableButton->getButtonText(), "Enabled");
    EXPECT_EQ (open.switchColour(), Palette::enabledSwitch);
}

TEST_F (EditorWindow, AnotherInstancesWindowFollowsOnItsRefresh)
{
    OpenEditor first;
    OpenEditor second;

    first.enableButton->onClick();
    EXPECT_EQ (second.enableButton->getButtonText(), "Enabled");  // until its timer comes round

    second.editor->refreshBypassButton();
    EXPECT_EQ (second.enableButton->getButtonText(), "Disabled");
    EXPECT_EQ (second.switchColour(), Palette::disabledSwitch);

    // A click there flips the same flag back, and the first window follows in turn.
    second.enableButton->onClick();
    first.editor->refreshBypassButton();
    EXPECT_EQ (first.enableButton->getButtonText(), "Enabled");
    EXPECT_EQ (first.switchColour(), Palette::enabledSwitch);
}

TEST_F (EditorWindow, ReopeningShowsTheFlagAsLastSetInTheProcess)
{
    auto open = std::make_unique<OpenEditor>();
    open->enableButton->onClick();
    open->editor.reset();

    open->editor.reset (dynamic_cast<TavroLuneEditor*> (open->processor.createEditor()));
    auto* reopened = findChild<juce::TextButton> (*open->editor);
    EXPECT_EQ (reopened->getButtonText(), "Disabled");

    // A new instance's window too, whatever a saved state says: the flag is never saved.
    juce::MemoryBlock saved;
    open->processor.getStateInformation (saved);
    OpenEditor fresh;
    fresh.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    fresh.editor->refreshBypassButton();
    EXPECT_EQ (fresh.enableButton->getButtonText(), "Disabled");
    EXPECT_EQ (fresh.switchColour(), Palette::disabledSwitch);
}

TEST_F (EditorWindow, Snapshots)
{
    OpenEditor open;
    for (auto [w, h] : { std::pair { 960, 696 }, std::pair { 760, 560 } })
    {
        open.editor->setSize (w, h);
        const auto name = "editor-" + juce::String (w) + "x" + juce::String (h);
        EXPECT_TRUE (tvr::test::writeSnapshot (tvr::test::paintComponent (*open.editor), name).existsAsFile());
    }

    open.enableButton->onClick();
    open.editor->setSize (960, 696);
    EXPECT_TRUE (tvr::test::writeSnapshot (tvr::test::paintComponent (*open.editor), "editor-disabled").existsAsFile());
}

} // namespace
