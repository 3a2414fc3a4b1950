// The Notes page driven headlessly: lane bindings, the preset box and its flows, user presets in
// the settings file. The name and delete dialogs are answered by the test, not a person.

#include "ComponentSnapshot.h"
#include "HumanizePanel.h"
#include "Palette.h"
#include "RepaintCounter.h"
#include "TavroLuneProcessor.h"
#include "TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

namespace juce
{
// JUCE's own dispatch step; this build permits no modal loops, so tests pump messages with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Point = tvr::BreakpointCurve::Point;

// Each test gets a HOME of its own, so the settings file is never shared with a test running
// beside it.
class NotesPage : public ::testing::Test
{
protected:
    NotesPage() : previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
    }

    ~NotesPage() override { setenv ("HOME", previousHome.toRawUTF8(), 1); }

    juce::RangedAudioParameter& laneParameter (TavroLuneProcessor& p, int lane, const char* suffix)
    {
        return *p.parameters.getParameter (TavroLuneProcessor::laneParamID (lane, suffix));
    }

    float laneValue (TavroLuneProcessor& p, int lane, const char* suffix)
    {
        return p.parameters.getRawParameterValue (TavroLuneProcessor::laneParamID (lane, suffix))->load();
    }

    static void setCurve (TavroLuneProcessor& p, int lane, std::vector<Point> points)
    {
        const juce::SpinLock::ScopedLockType lock (p.laneCurves[(size_t) lane].lock);
        p.laneCurves[(size_t) lane].points = std::move (points);
    }

    static std::vector<Point> curvePoints (TavroLuneProcessor& p, int lane)
    {
        const juce::SpinLock::ScopedLockType lock (p.laneCurves[(size_t) lane].lock);
        return p.laneCurves[(size_t) lane].points;
    }

    // Delivers what is queued on this thread, which is the message thread.
    static void pump()
    {
        for (int i = 0; i < 200 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
    }

    // Answers the dialog that is open now: types a name into its "name" field when it has one
    // and presses the button with the given result.
    static void answerDialog (int result, const juce::String& name = {})
    {
        pump();
        auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (dialog, nullptr) << "no dialog is open";
        if (auto* editor = dialog->getTextEditor ("name"))
            editor->setText (name);
        dialog->exitModalState (result);
        pump();
    }

    static void choose (HumanizePanel& page, int itemId)
    {
        page.presetBox.setSelectedId (itemId, juce::sendNotificationSync);
    }

    static juce::StringArray userPresetNames (HumanizePanel& page)
    {
        juce::StringArray names;
        for (const auto& preset : page.userPresets.presets)
            names.add (preset.name);
        return names;
    }

    static juce::StringArray boxItems (juce::ComboBox& box)
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
            items.add (it.getItem().isSeparator ? "---" : it.getItem().text);
        return items;
    }

    tvr::test::TempFolder home { "tvr-notes-home" };
    juce::String previousHome;
};

TEST_F (NotesPage, OpensOnLaneZeroAndRebindsEveryControlToTheChosenLane)
{
    TavroLuneProcessor processor;
    laneParameter (processor, 3, "min").setValueNotifyingHost (laneParameter (processor, 3, "min").convertTo0to1 (20.0f));
    laneParameter (processor, 3, "glide").setValueNotifyingHost (laneParameter (processor, 3, "glide").convertTo0to1 (100.0f));
    setCurve (processor, 3, { { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } });

    HumanizePanel page (processor);
    page.setSize (960, 610);
    EXPECT_EQ (page.selectedLane, 0);
    EXPECT_EQ (page.laneList.getSelectedRow(), 0);
    EXPECT_EQ (page.curveEditor.curve, &processor.laneCurves[0]);
    EXPECT_TRUE (page.laneOnToggle.getToggleState()); // only lane 0 is on by default

    // A point hovered on one lane's curve is not shown hovered on the next lane's.
    auto& curveEditor = page.curveEditor;
    const auto top = [&] (float v) { return 10.0f + (1.0f - v) * (float) (curveEditor.getHeight() - 20); };
    const juce::Point<float> first (10.0f, top (0.3f)); // the default curve's first point
    const auto now = juce::Time::getCurrentTime();
    curveEditor.mouseMove ({ juce::Desktop::getInstance().getMainMouseSource(), first, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &curveEditor, &curveEditor, now, first, now, 1, false });
    const auto ring = first.translated (0.0f, -4.0f).roundToInt();
    EXPECT_EQ (tvr::test::paintComponent (curveEditor).getPixelAt (ring.x, ring.y), Palette::white);
    page.selectLane (4); // the same default curve, its first point in the same place
    page.selectLane (0);
    EXPECT_EQ (tvr::test::paintComponent (curveEditor).getPixelAt (ring.x, ring.y), Palette::lightGrey);


    page.laneList.selectRow (3);
    EXPECT_EQ (page.selectedLane, 3);
    EXPECT_EQ (page.curveEditor.curve, &processor.laneCurves[3]);
    EXPECT_FALSE (page.laneOnToggle.getToggleState());
    EXPECT_EQ (page.minSlider.getValue(), 20.0);
    EXPECT_EQ (page.glideSlider.getValue(), 100.0);
    EXPECT_EQ (page.presetBox.getSelectedId(), 0);
    EXPECT_EQ (page.presetBox.getTextWhenNothingSelected(), "Custom");

    page.maxSlider.setValue (90.0, juce::sendNotificationSync);
    EXPECT_EQ (laneValue (processor, 3, "max"), 90.0f);
    EXPECT_EQ (laneValue (processor, 0, "max"), 127.0f);

    page.laneOnToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (laneValue (processor, 3, "on"), 1.0f);

    page.selectLane (42); // limited to the last lane
    EXPECT_EQ (page.selectedLane, 7);
    page.laneList.deselectAllRows(); // no row: the lane stays bound
    EXPECT_EQ (page.selectedLane, 7);
}

// Counts the gestures the host would see, per parameter index.
struct GestureLog : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
    std::vector<int> begun, ended;
};

TEST_F (NotesPage, EachLaneControlWritesOnlyItsOwnParameterOfTheSelectedLaneInOneGesture)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);
    page.laneList.selectRow (3);

    struct Case { const char* suffix; std::function<void()> change; float expected; };
    const Case cases[] = {
        { "on", [&] { page.laneOnToggle.setToggleState (true, juce::sendNotificationSync); }, 1.0f },
        { "cc", [&] { page.targetBox.setSelectedId (65, juce::sendNotificationSync); }, 64.0f },
        { "mode", [&] { page.modeBox.setSelectedId (2, juce::sendNotificationSync); }, 1.0f },
        { "min", [&] { page.minSlider.setValue (12.0, juce::sendNotificationSync); }, 12.0f },
        { "max", [&] { page.maxSlider.setValue (99.0, juce::sendNotificationSync); }, 99.0f },
        { "glide", [&] { page.glideSlider.setValue (250.0, juce::sendNotificationSync); }, 250.0f },
        { "variation", [&] { page.variationSlider.setValue (70.0, juce::sendNotificationSync); }, 70.0f },
    };

    for (const auto& c : cases)
    {
        std::map<juce::String, float> before;
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                before[ranged->getParameterID()] = ranged->getValue();

        GestureLog gestures;
        processor.addListener (&gestures);
        c.change();
        processor.removeListener (&gestures);

        const auto id = TavroLuneProcessor::laneParamID (3, c.suffix);
        EXPECT_EQ (laneValue (processor, 3, c.suffix), c.expected) << c.suffix;
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() != id)
                {
                    EXPECT_EQ (ranged->getValue(), before[ranged->getParameterID()]) << c.suffix << " moved " << ranged->getParameterID();
                }

        const int index = processor.parameters.getParameter (id)->getParameterIndex();
        EXPECT_EQ (gestures.begun, std::vector<int> { index }) << c.suffix;
        EXPECT_EQ (gestures.ended, std::vector<int> { index }) << c.suffix;
    }

    // Back on lane 0 its own values show, and lane 3's show again when it is chosen.
    page.laneList.selectRow (0);
    EXPECT_EQ (page.variationSlider.getValue(), 25.0);
    page.laneList.selectRow (3);
    EXPECT_EQ (page.targetBox.getSelectedId(), 65);
    EXPECT_EQ (page.modeBox.getSelectedId(), 2);
    EXPECT_EQ (page.variationSlider.getValue(), 70.0);
}

TEST_F (NotesPage, LaneRowsShowWhetherTheLaneIsOn)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);
    page.setSize (960, 610);
    const auto dotColour = [&] (int row)
    {
        return tvr::test::paintComponent (page.laneList).getPixelAt (14, row * 30 + 15);
    };

    EXPECT_EQ (dotColour (0), Palette::green);
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
               && std::abs (a.getBlue() - b.getBlue()) <= 2;
    };
    EXPECT_TRUE (near (dotColour (2), Palette::surface.overlaidWith (Palette::offMark)));

    auto& on = laneParameter (processor, 2, "on");
    on.setValueNotifyingHost (1.0f);
    EXPECT_EQ (dotColour (2), Palette::green);
}

TEST_F (NotesPage, PitchBendTargetDisablesTheModeAlsoWhenAutomated)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);
    auto& target = laneParameter (processor, 0, "cc");

    page.targetBox.setSelectedId (tvr::pitchBendTarget + 1, juce::sendNotificationSync);
    EXPECT_EQ (laneValue (processor, 0, "cc"), 128.0f);
    EXPECT_FALSE (page.modeBox.isEnabled());

    page.targetBox.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_EQ (laneValue (processor, 0, "cc"), 7.0f);
    EXPECT_TRUE (page.modeBox.isEnabled());

    // Host automation arrives on another thread; the page follows on the message thread.
    std::thread host ([&] { target.setValueNotifyingHost (target.convertTo0to1 (128.0f)); });
    host.join();
    pump();
    EXPECT_EQ (page.targetBox.getSelectedId(), tvr::pitchBendTarget + 1);
    EXPECT_FALSE (page.modeBox.isEnabled());
    EXPECT_EQ (page.targetBox.getText(), "Pitch bend");
}

TEST_F (NotesPage, ControlTextsAndRowCaptions)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);

    EXPECT_EQ (page.targetBox.getItemText (1), juce::String (juce::CharPointer_UTF8 ("1 \xc2\xb7 Modulation Wheel (coarse)")));
    EXPECT_EQ (page.targetBox.getItemText (3), "3"); // controller 3 has no name
    EXPECT_EQ (page.targetBox.getItemText (128), "Pitch bend");
    EXPECT_EQ (page.modeBox.getItemText (0), "Replace");
    EXPECT_EQ (page.timingLabel.getText(), juce::String (juce::CharPointer_UTF8 ("Ensemble timing (\xc2\xb1 ms)")));
    EXPECT_EQ (HumanizePanel::laneRowText (0, 7), juce::String (juce::CharPointer_UTF8 ("1  \xc2\xb7  CC 7")));
    EXPECT_EQ (HumanizePanel::laneRowText (7, 128), juce::String (juce::CharPointer_UTF8 ("8  \xc2\xb7  Pitch bend")));
    EXPECT_EQ (page.laneList.getModel()->getNumRows(), 8);
    // Window managers take Alt-click for themselves: the hint names the right-click.
    EXPECT_EQ (page.hintLabel.getText(), "Double-click: add point  |  Right-click: delete point  |  Drag between points: bend");
}

TEST_F (NotesPage, LayoutAtTheEditorsSizesAndTinySizesGivesNoNegativeBounds)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);

    page.setSize (960, 610); // the default editor's page
    EXPECT_EQ (page.playbackOnlyToggle.getBounds(), juce::Rectangle<int> (768, 12, 180, 26));
    EXPECT_EQ (page.windowSlider.getBounds(), juce::Rectangle<int> (16, 30, 244, 38));
    EXPECT_EQ (page.thresholdLabel.getBounds(), juce::Rectangle<int> (268, 12, 244, 18));
    EXPECT_EQ (page.laneList.getBounds(), juce::Rectangle<int> (12, 76, 150, 522));
    EXPECT_EQ (page.laneOnToggle.getBounds(), juce::Rectangle<int> (174, 94, 86, 34));
    EXPECT_EQ (page.targetBox.getBounds(), juce::Rectangle<int> (260, 96, 150, 28));
    EXPECT_EQ (page.glideSlider.getBounds(), juce::Rectangle<int> (752, 96, 100, 28));
    EXPECT_EQ (page.hintLabel.getBounds(), juce::Rectangle<int> (174, 580, 774, 18));
    EXPECT_EQ (page.presetBox.getBounds(), juce::Rectangle<int> (264, 137, 200, 24));
    EXPECT_EQ (page.variationSlider.getBounds(), juce::Rectangle<int> (556, 137, 100, 24));
    EXPECT_EQ (page.curveEditor.getBounds(), juce::Rectangle<int> (174, 168, 774, 412));
    tvr::test::writeSnapshot (tvr::test::paintComponent (page, Palette::pageBackground), "notes-page-960x610");

    page.setSize (760, 474); // the minimum editor's page
    tvr::test::writeSnapshot (tvr::test::paintComponent (page, Palette::pageBackground), "notes-page-760x474");

    // Too narrow for the lane columns' own widths (150, 110, 100, 100, 100 and four 8 px gaps):
    // they shrink in proportion, Glide taking the rounding, and the row ends inside the page.
    struct Columns
    {
        int pageWidth;
        int widths[5];
    };
    const Columns columnCases[] = {
        { 864, { 150, 110, 100, 100, 100 } }, // exactly wide enough
        { 863, { 149, 109, 99, 99, 103 } },   // one pixel short
        { 758, { 121, 89, 81, 81, 82 } },     // the page of the 760 x 560 editor
    };
    for (const auto& c : columnCases)
    {
        SCOPED_TRACE (c.pageWidth);
        page.setSize (c.pageWidth, 473);
        const juce::Component* controls[] = { &page.targetBox, &page.modeBox, &page.minSlider, &page.maxSlider,
                                              &page.glideSlider };
        const juce::Label* captions[] = { &page.targetLabel, &page.modeLabel, &page.minLabel, &page.maxLabel,
                                          &page.glideLabel };
        int x = 12 + 150 + 12 + 86;
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ (controls[i]->getBounds(), juce::Rectangle<int> (x, 96, c.widths[i], 28)) << i;
            EXPECT_EQ (captions[i]->getBounds(), juce::Rectangle<int> (x, 76, c.widths[i], 16)) << i;
            x += c.widths[i] + 8;
        }
        EXPECT_LE (page.glideSlider.getRight(), c.pageWidth - 12);
        // A narrowed number control's text box gives way, its two buttons keep 44 px.
        EXPECT_EQ (page.glideSlider.getTextBoxWidth(), juce::jmin (44, c.widths[4] - 44));
    }

    for (const auto& size : { juce::Point<int> (300, 100), juce::Point<int> (20, 20), juce::Point<int> (0, 0) })
    {
        page.setSize (size.x, size.y);
        for (auto* child : page.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << size.toString();
            EXPECT_GE (child->getHeight(), 0) << size.toString();
        }
    }
}

TEST (CurvePresets, FactoryListAndMatching)
{
    const auto& presets = tvr::getCurvePresets();
    ASSERT_EQ (presets.size(), 8u);
    EXPECT_STREQ (presets[0].name, "Swell & settle");
    EXPECT_STREQ (presets[7].name, "Flat");
    EXPECT_TRUE (tvr::pointsMatch (presets[0].points, { tvr::BreakpointCurve::defaultPoints.begin(),
                                                        tvr::BreakpointCurve::defaultPoints.end() }));

    const std::vector<Point> base { { 0.0f, 0.5f, 0.0f }, { 1.0f, 0.5f, 0.0f } };
    struct Case { std::vector<Point> other; bool matches; };
    const Case cases[] = {
        { { { 0.0f, 0.5009f, 0.0f }, { 1.0f, 0.5f, 0.0f } }, true },
        { { { 0.0f, 0.5f, 0.0f }, { 1.0f, 0.5f, -0.0009f } }, true },
        { { { 0.0f, 0.502f, 0.0f }, { 1.0f, 0.5f, 0.0f } }, false },
        { { { 0.0f, 0.5f, 0.0f }, { 0.998f, 0.5f, 0.0f } }, false },
        { { { 0.0f, 0.5f, 0.0f }, { 0.5f, 0.5f, 0.0f }, { 1.0f, 0.5f, 0.0f } }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tvr::pointsMatch (base, c.other), c.matches);
}

TEST_F (NotesPage, PresetBoxShowsTheMatchAndAppliesChosenPresets)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);

    // A new lane has the default curve: the first factory preset, rename and delete disabled.
    EXPECT_EQ (page.presetBox.getText(), "Swell & settle");
    EXPECT_FALSE (page.presetBox.isItemEnabled (HumanizePanel::renameItem));
    EXPECT_FALSE (page.presetBox.isItemEnabled (HumanizePanel::deleteItem));
    EXPECT_EQ (boxItems (page.presetBox).size(), 8 + 1 + 3);

    int edits = 0;
    page.curveEditor.onChange = [&] { ++edits; page.refreshPresetSelection(); };
    choose (page, 3); // "Crescendo"
    EXPECT_EQ (page.presetBox.getText(), "Crescendo");
    EXPECT_TRUE (tvr::pointsMatch (curvePoints (processor, 0), tvr::getCurvePresets()[2].points));
    EXPECT_EQ (edits, 0); // applying a preset is no curve edit

    // Within 0.001 the box still shows the preset; beyond it, "Custom".
    auto points = curvePoints (processor, 0);
    points[0].v += 0.0005f;
    setCurve (processor, 0, points);
    page.refreshPresetSelection();
    EXPECT_EQ (page.presetBox.getText(), "Crescendo");
    points[0].v += 0.001f;
    setCurve (processor, 0, points);
    page.refreshPresetSelection();
    EXPECT_EQ (page.presetBox.getSelectedId(), 0);
}

TEST_F (NotesPage, SaveRenameAndDeleteUserPresets)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);
    const std::vector<Point> mine { { 0.0f, 0.1f, 0.0f }, { 0.5f, 0.6f, 0.2f }, { 1.0f, 0.3f, 0.0f } };
    setCurve (processor, 0, mine);
    page.refreshPresetSelection();

    choose (page, HumanizePanel::saveItem);
    EXPECT_EQ (page.presetBox.getSelectedId(), 0); // the action item never stays selected
    answerDialog (1, "  Warm  ");
    ASSERT_EQ (page.userPresets.presets.size(), 1u);
    EXPECT_EQ (page.userPresets.presets[0].name, "Warm");
    EXPECT_EQ (page.presetBox.getSelectedId(), HumanizePanel::firstUserItem);
    EXPECT_TRUE (page.presetBox.isItemEnabled (HumanizePanel::renameItem));

    // Cancelling, or a blank name, changes nothing and keeps the match shown.
    choose (page, HumanizePanel::saveItem);
    answerDialog (0, "Other");
    choose (page, HumanizePanel::saveItem);
    answerDialog (1, "   ");
    EXPECT_EQ (page.userPresets.presets.size(), 1u);
    EXPECT_EQ (page.presetBox.getText(), "Warm");

    // Saving under a name that differs only in case overwrites, keeping the stored name.
    auto changed = mine;
    changed[1].v = 0.9f;
    setCurve (processor, 0, changed);
    page.refreshPresetSelection();
    choose (page, HumanizePanel::saveItem);
    answerDialog (1, "WARM");
    ASSERT_EQ (page.userPresets.presets.size(), 1u);
    EXPECT_EQ (page.userPresets.presets[0].name, "Warm");
    EXPECT_TRUE (tvr::pointsMatch (page.userPresets.presets[0].points, changed));

    // A second preset, then renamed to the first's name: two of the same name.
    setCurve (processor, 0, mine);
    page.refreshPresetSelection();
    choose (page, HumanizePanel::saveItem);
    answerDialog (1, "Cool");
    choose (page, HumanizePanel::renameItem);
    answerDialog (1, "Warm");
    const auto items = boxItems (page.presetBox);
    EXPECT_EQ (std::count (items.begin(), items.end(), juce::String ("Warm")), 2);

    // Deleting asks first; cancel keeps it, OK removes it; the last one gone leaves no user part.
    choose (page, HumanizePanel::deleteItem);
    answerDialog (0);
    EXPECT_EQ (page.userPresets.presets.size(), 2u);
    choose (page, HumanizePanel::deleteItem);
    answerDialog (1);
    ASSERT_EQ (page.userPresets.presets.size(), 1u);
    setCurve (processor, 0, changed);
    page.refreshPresetSelection();
    choose (page, HumanizePanel::deleteItem);
    answerDialog (1);
    EXPECT_TRUE (page.userPresets.presets.empty());
    EXPECT_EQ (boxItems (page.presetBox).size(), 8 + 1 + 3);
    EXPECT_EQ (page.presetBox.getSelectedId(), 0);
}

TEST (CurvePresets, UserPresetNamesAreCappedAndNeverAFactoryName)
{
    const juce::String seventy = juce::String::repeatedString ("x", 70);
    const std::pair<juce::String, juce::String> cases[] = {
        { "  Mine  ", "Mine" },
        { seventy, juce::String::repeatedString ("x", 64) },
        { "Flat", "Flat (user)" },
        { "crescendo", "crescendo (user)" },
        { "Crescendo 2", "Crescendo 2" },
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ (HumanizePanel::userPresetName (typed), expected) << typed;
    EXPECT_LE (HumanizePanel::userPresetName ("Flat" + juce::String::repeatedString (" ", 70)).length(), 64);
}

TEST_F (NotesPage, PresetDialogsOpenCentredOnThePage)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);
    page.setBounds (40, 60, 960, 610); // far from the centre of the 1920 x 1200 screen
    page.addToDesktop (0);
    page.setVisible (true);
    setCurve (processor, 0, { { 0.0f, 0.1f, 0.0f }, { 1.0f, 0.3f, 0.0f } });
    page.refreshPresetSelection();

    const auto expectCentred = [&] (const char* what)
    {
        pump();
        auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (dialog, nullptr) << what;
        EXPECT_LE (dialog->getScreenBounds().getCentre().getDistanceFrom (page.getScreenBounds().getCentre()), 2) << what;
    };

    choose (page, HumanizePanel::saveItem);
    expectCentred ("save");
    answerDialog (1, "Mine");
    choose (page, HumanizePanel::renameItem);
    expectCentred ("rename");
    answerDialog (0);
    choose (page, HumanizePanel::deleteItem);
    expectCentred ("delete");
    answerDialog (0);
}

TEST_F (NotesPage, CurveEqualToAFactoryAndAUserPresetShowsTheFactoryOne)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);
    choose (page, 8); // "Flat"
    choose (page, HumanizePanel::saveItem);
    answerDialog (1, "My flat");

    EXPECT_EQ (page.presetBox.getText(), "Flat");
    EXPECT_FALSE (page.presetBox.isItemEnabled (HumanizePanel::renameItem));
    EXPECT_EQ (page.matchedUserPresetIndex(), 0);

    choose (page, HumanizePanel::saveItem); // proposes the user preset's name
    pump();
    auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "My flat");
    answerDialog (0);
}

TEST_F (NotesPage, DialogAnsweredAfterThePageClosedChangesNothing)
{
    TavroLuneProcessor processor;
    {
        HumanizePanel page (processor);
        choose (page, HumanizePanel::saveItem);
        pump();
    }
    answerDialog (1, "Orphan");
    HumanizePanel reopened (processor);
    EXPECT_TRUE (reopened.userPresets.presets.empty());
}

TEST_F (NotesPage, UserPresetsAreStoredInTheirXmlForm)
{
    TavroLuneProcessor processor;
    {
        HumanizePanel page (processor);
        setCurve (processor, 0, { { 0.0f, 0.25f, 0.2f }, { 1.0f, 0.75f, 0.0f } });
        page.refreshPresetSelection();
        choose (page, HumanizePanel::saveItem);
        answerDialog (1, "Stored");
    }

    juce::PropertiesFile file (processor.rack.settings->getFile(), {});
    const auto xml = file.getXmlValue ("userCurvePresets");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "USER_CURVE_PRESETS");
    ASSERT_EQ (xml->getNumChildElements(), 1);
    const auto* preset = xml->getChildElement (0);
    EXPECT_EQ (preset->getTagName(), "PRESET");
    EXPECT_EQ (preset->getStringAttribute ("name"), "Stored");
    ASSERT_EQ (preset->getNumChildElements(), 2);
    const auto* point = preset->getChildElement (0);
    EXPECT_EQ (point->getTagName(), "POINT");
    EXPECT_EQ (point->getDoubleAttribute ("t"), 0.0);
    EXPECT_EQ (point->getDoubleAttribute ("v"), 0.25);
    EXPECT_EQ ((float) point->getDoubleAttribute ("curvature"), 0.2f);

    TavroLuneProcessor reopened;
    HumanizePanel page (reopened);
    ASSERT_EQ (page.userPresets.presets.size(), 1u);
    EXPECT_EQ (page.userPresets.presets[0].points[0].curvature, 0.2f);
}

TEST_F (NotesPage, StoredPresetsLoadAsStoredAndApplySanitised)
{
    {
        TavroLuneProcessor writer;
        juce::XmlElement xml ("USER_CURVE_PRESETS");
        auto* preset = xml.createNewChildElement ("PRESET");
        preset->setAttribute ("name", "Backwards");
        for (auto [t, v] : { std::pair { 0.8, 1.5 }, std::pair { 0.2, -0.5 } })
        {
            auto* point = preset->createNewChildElement ("POINT");
            point->setAttribute ("t", t);
            point->setAttribute ("v", v);
        }
        xml.createNewChildElement ("PRESET")->setAttribute ("name", "No points");
        xml.createNewChildElement ("preset")->createNewChildElement ("point"); // no name
        writer.rack.settings->setValue ("userCurvePresets", &xml);
        writer.rack.settings->saveIfNeeded();
    }

    TavroLuneProcessor processor;
    HumanizePanel page (processor);
    ASSERT_EQ (page.userPresets.presets.size(), 1u);
    const auto& stored = page.userPresets.presets[0].points;
    ASSERT_EQ (stored.size(), 2u);
    EXPECT_EQ (stored[0].t, 0.8f);
    EXPECT_EQ (stored[0].v, 1.5f);
    EXPECT_EQ (stored[1].curvature, 0.0f);

    choose (page, HumanizePanel::firstUserItem);
    auto applied = curvePoints (processor, 0);
    ASSERT_EQ (applied.size(), 2u);
    EXPECT_EQ (applied[0].t, 0.0f);
    EXPECT_EQ (applied[0].v, 0.0f);
    EXPECT_EQ (applied[1].t, 1.0f);
    EXPECT_EQ (applied[1].v, 1.0f);
    EXPECT_EQ (page.presetBox.getSelectedId(), 0);
}

TEST_F (NotesPage, SettingsFileWrittenByAnotherInstanceDamagedOrReadOnly)
{
    TavroLuneProcessor first;
    TavroLuneProcessor second;
    const auto file = first.rack.settings->getFile();

    // The second instance's rack writes its plug-in list after the first opened the file: the
    // first's preset save must keep it (and the list's own write keeps presets, see the rack's
    // tests).
    juce::PluginDescription description;
    description.name = "Anything";
    description.fileOrIdentifier = "/nowhere/anything.vst3";
    description.pluginFormatName = "VST3";
    second.rack.knownPlugins.addType (description);
    second.rack.knownPlugins.dispatchPendingMessages();
    ASSERT_TRUE (file.loadFileAsString().contains ("anything.vst3"));
    {
        HumanizePanel page (first);
        choose (page, HumanizePanel::saveItem);
        answerDialog (1, "From first");
    }
    EXPECT_TRUE (file.loadFileAsString().contains ("anything.vst3"));
    {
        // A page built now in the second instance, whose rack opened the file before the save,
        // lists the first's preset.
        HumanizePanel page (second);
        ASSERT_EQ (page.userPresets.presets.size(), 1u);
        EXPECT_EQ (page.userPresets.presets[0].name, "From first");
    }

    // A damaged file reads as no presets; the page still works.
    file.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"userCurvePresets\" val=\"&lt;US");
    {
        TavroLuneProcessor damaged;
        HumanizePanel page (damaged);
        EXPECT_TRUE (page.userPresets.presets.empty());
    }

    // A file that cannot be read, so must not be written over (here a folder stands in its place;
    // as root, permission bits would not stop the write): the page keeps the preset while it is
    // open and a box says it is not saved, and why.
    file.deleteFile();
    file.createDirectory();
    {
        TavroLuneProcessor unwritable;
        HumanizePanel page (unwritable);
        choose (page, HumanizePanel::saveItem);
        answerDialog (1, "Kept");
        EXPECT_EQ (page.userPresets.presets.size(), 1u);
        EXPECT_TRUE (boxItems (page.presetBox).contains ("Kept"));

        auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (box, nullptr) << "the failed save went unsaid";
        EXPECT_EQ (box->getName(), "Curve preset not saved");
        EXPECT_TRUE (box->getDescription().contains ("Is a directory")) << box->getDescription(); // title and message
        answerDialog (0);

        // The folder goes: the retry writes the preset.
        file.deleteRecursively();
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (unwritable.rack.settings->hasUnwrittenChanges() && juce::Time::getMillisecondCounter() < deadline)
        {
            pump();
            juce::Thread::sleep (20);
        }
        EXPECT_TRUE (file.loadFileAsString().contains ("Kept"));
    }
}

// The name box as the window system hands it the keys once it is on screen (to its first child
// in focus order), and its OK button pressed on a blank name.
TEST_F (NotesPage, TheNameBoxGivesItsFieldTheKeysAndStaysOpenOnABlankName)
{
    TavroLuneProcessor processor;
    HumanizePanel page (processor);
    page.setSize (960, 610);

    for (const int item : { HumanizePanel::saveItem, HumanizePanel::renameItem })
    {
        const bool saving = item == HumanizePanel::saveItem;
        SCOPED_TRACE (saving ? "save" : "rename");
        // The rename box is for the preset the first pass saved, which the curve equals.
        const auto namesBefore = userPresetNames (page);
        choose (page, item);
        pump();
        auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (dialog, nullptr);
        auto* field = dialog->getTextEditor ("name");
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (dialog->createKeyboardFocusTraverser()->getDefaultComponent (dialog), field);

        // Return (the OK button's key) on a blank name: the box stays and says why.
        field->setText ("  ");
        const auto before = dialog->createComponentSnapshot (dialog->getLocalBounds());
        static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); // as the keys reach it
        pump();
        ASSERT_EQ (juce::Component::getCurrentlyModalComponent(), dialog) << "the box closed on a blank name";
        EXPECT_FALSE (tvr::test::samePixels (before, dialog->createComponentSnapshot (dialog->getLocalBounds())));
        EXPECT_EQ (userPresetNames (page), namesBefore);

        // A name then closes it and is taken.
        field->setText (saving ? "Saved" : "Renamed");
        static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); // as the keys reach it
        pump();
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        EXPECT_EQ (userPresetNames (page), juce::StringArray { saving ? "Saved" : "Renamed" });
    }
}

// A host restores a project while the page is open (on a thread of its own, or on this one): the
// page shows the restored curve of the selected lane and its preset without a lane change.
TEST_F (NotesPage, ARestoredStateShowsItsCurveAndPresetAtOnce)
{
    const auto& presets = tvr::getCurvePresets();
    juce::MemoryBlock saved;
    {
        TavroLuneProcessor source;
        setCurve (source, 0, presets[2].points); // "Crescendo"
        setCurve (source, 4, presets[7].points); // "Flat"
        source.getStateInformation (saved);
    }

    TavroLuneProcessor processor;
    HumanizePanel page (processor);
    page.setSize (960, 610);
    auto* counter = new RepaintCounter(); // the curve editor owns it
    page.curveEditor.setCachedComponentImage (counter);
    ASSERT_EQ (page.presetBox.getText(), presets[0].name);

    for (const bool onAnotherThread : { false, true })
    {
        SCOPED_TRACE (onAnotherThread ? "restored on another thread" : "restored on the message thread");
        setCurve (processor, 0, presets[0].points);
        page.refreshPresetSelection();
        pump();
        counter->count = 0;

        if (onAnotherThread)
            std::thread ([&] { processor.setStateInformation (saved.getData(), (int) saved.getSize()); }).join();
        else
            processor.setStateInformation (saved.getData(), (int) saved.getSize());
        pump();

        EXPECT_EQ (page.presetBox.getText(), "Crescendo");
        EXPECT_GT (counter->count, 0) << "the curve editor still shows the old curve";
    }

    page.laneList.selectRow (4);
    EXPECT_EQ (page.presetBox.getText(), "Flat");
}

} // namespace
