// The phrase page: each control shows its parameter and writes it back; note names in both
// directions; the follower boxes' "Off"; the layout at the editor's smallest and default sizes.

#include "ComponentSnapshot.h"
#include "PhrasePanel.h"
#include "TavroLuneProcessor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

template <typename T>
std::vector<T*> childrenOfType (juce::Component& parent)
{
    std::vector<T*> found;
    for (auto* child : parent.getChildren())
        if (auto* c = dynamic_cast<T*> (child))
            found.push_back (c);
    return found;
}

template <typename T>
T* findDescendant (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* c = dynamic_cast<T*> (child))
            return c;
        if (auto* c = findDescendant<T> (*child))
            return c;
    }
    return nullptr;
}

// The page's controls, found in the order the page adds them.
struct PageControls
{
    explicit PageControls (PhrasePanel& page)
    {
        const auto boxes = childrenOfType<juce::ComboBox> (page);
        const auto sliders = childrenOfType<juce::Slider> (page);
        if (boxes.size() != 3 || sliders.size() != 8)
            throw std::runtime_error ("unexpected controls on the page");

        dynamicsCc = boxes[0];
        depthCc = boxes[1];
        rateCc = boxes[2];
        depthScale = sliders[0];
        depthOffset = sliders[1];
        rateScale = sliders[2];
        rateOffset = sliders[3];
        gap = sliders[4];
        silence = sliders[5];
        octave = sliders[6];
        variation = sliders[7];
        enable = childrenOfType<juce::ToggleButton> (page).at (0);

        for (auto* label : childrenOfType<juce::Label> (page))
            if (label->isEditableOnSingleClick())
                lowNote = label;
        if (lowNote == nullptr)
            throw std::runtime_error ("no note entry on the page");
    }

    juce::ComboBox *dynamicsCc, *depthCc, *rateCc;
    juce::Slider *depthScale, *depthOffset, *rateScale, *rateOffset, *gap, *silence, *octave, *variation;
    juce::ToggleButton* enable;
    juce::Label* lowNote = nullptr;
};

juce::Label* labelStartingWith (PhrasePanel& page, const juce::String& text)
{
    for (auto* label : childrenOfType<juce::Label> (page))
        if (label->getText().startsWith (text))
            return label;
    return nullptr;
}

// Counts what one parameter tells the host.
struct ParameterTrace : juce::AudioProcessorParameter::Listener
{
    explicit ParameterTrace (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterTrace() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? gestureStarts : gestureEnds); }

    juce::AudioProcessorParameter& parameter;
    int changes = 0, gestureStarts = 0, gestureEnds = 0;
};

class PhrasePanelTest : public ::testing::Test
{
protected:
    PhrasePanelTest() { page.setSize (958, 609); }

    float value (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    // A change from the host, delivered on the message thread as the framework delivers it.
    void setFromHost (const char* id, float denormalised)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (denormalised));
    }

    // Types into the note entry and commits the edit, as return or a lost focus does (both post
    // their message, which this thread does not pump).
    void typeNote (const juce::String& text)
    {
        controls.lowNote->showEditor();
        auto* editor = controls.lowNote->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->setText (text, true);
        controls.lowNote->hideEditor (false);
    }

    TavroLuneProcessor processor;
    PhrasePanel page { processor };
    PageControls controls { page };
};

juce::String controllerItem (int cc, const char* name)
{
    return juce::String (cc) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + name;
}

TEST_F (PhrasePanelTest, DynamicsBoxListsTheControllersWithoutOffAndFollowsTheParameter)
{
    auto& box = *controls.dynamicsCc;
    EXPECT_EQ (box.getNumItems(), 128);
    EXPECT_EQ (box.indexOfItemId (129), -1);

    // The default 1 selects id 2, named by the framework.
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (box.getText(), controllerItem (1, "Modulation Wheel (coarse)"));
    EXPECT_EQ (box.getItemText (0), controllerItem (0, "Bank Select"));
    EXPECT_EQ (box.getItemText (3), "3"); // a controller the framework has no name for
    EXPECT_EQ (box.getItemText (127), controllerItem (127, "Poly Operation"));

    ParameterTrace trace (*processor.parameters.getParameter ("phrase_cc"));
    box.setSelectedId (75, juce::sendNotificationSync);
    EXPECT_EQ (value ("phrase_cc"), 74.0f);
    EXPECT_EQ (trace.gestureStarts, 1);
    EXPECT_EQ (trace.gestureEnds, 1);

    setFromHost ("phrase_cc", 11.0f);
    EXPECT_EQ (box.getSelectedId(), 12);
}

TEST_F (PhrasePanelTest, FollowerBoxesShowOffForTheirDefaultAndSendOffAs128)
{
    for (auto [box, id] : { std::pair { controls.depthCc, "phrase_depth_cc" },
                            std::pair { controls.rateCc, "phrase_rate_cc" } })
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (box->getNumItems(), 129);
        EXPECT_EQ (box->getItemId (0), 129);
        EXPECT_EQ (box->getText(), "Off");
        EXPECT_EQ (box->getItemText (1), controllerItem (0, "Bank Select"));

        ParameterTrace trace (*processor.parameters.getParameter (id));
        box->setSelectedId (8, juce::sendNotificationSync);
        EXPECT_EQ (value (id), 7.0f);
        EXPECT_EQ (box->getText(), controllerItem (7, "Volume (coarse)"));
        box->setSelectedId (129, juce::sendNotificationSync);
        EXPECT_EQ (value (id), 128.0f);
        EXPECT_EQ (trace.gestureStarts, 2);
        EXPECT_EQ (trace.gestureEnds, 2);

        setFromHost (id, 0.0f);
        EXPECT_EQ (box->getSelectedId(), 1);
        setFromHost (id, 128.0f);
        EXPECT_EQ (box->getText(), "Off");
    }
    // Each box drives its own parameter only.
    controls.depthCc->setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (value ("phrase_depth_cc"), 2.0f);
    EXPECT_EQ (value ("phrase_rate_cc"), 128.0f);
}

TEST_F (PhrasePanelTest, NoteEntryReadsNamesAndPutsTheCurrentNameBackForAnythingElse)
{
    EXPECT_EQ (controls.lowNote->getText(), "C0"); // the default, 12

    struct Case
    {
        const char* typed;
        float expectedValue;
        const char* expectedText;
    };
    const Case cases[] = {
        { "d#2", 39.0f, "D#2" },  { "H3", 39.0f, "D#2" },  { "G#9", 39.0f, "D#2" }, { "", 39.0f, "D#2" },
        { "C 4", 39.0f, "D#2" },  { " c4 ", 60.0f, "C4" }, { "Bb-1", 10.0f, "A#-1" }, { "C-1", 0.0f, "C-1" },
        { "G9", 127.0f, "G9" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        typeNote (c.typed);
        EXPECT_EQ (value ("phrase_low"), c.expectedValue);
        EXPECT_EQ (controls.lowNote->getText(), juce::String (c.expectedText));
    }
}

TEST_F (PhrasePanelTest, NoteEntryRejectsTextAtTheDefaultAndLeavesTheParameterUntouched)
{
    ParameterTrace trace (*processor.parameters.getParameter ("phrase_low"));
    typeNote ("H3");
    EXPECT_EQ (controls.lowNote->getText(), "C0");

    // The name of the current value: nothing is sent, so the entry keeps what was typed.
    typeNote ("c0");
    EXPECT_EQ (controls.lowNote->getText(), "c0");
    EXPECT_EQ (trace.changes, 0);
    EXPECT_EQ (trace.gestureStarts, 0);

    typeNote ("d#2");
    EXPECT_EQ (trace.changes, 1);
    EXPECT_EQ (trace.gestureStarts, 1);
    EXPECT_EQ (trace.gestureEnds, 1);
}

TEST_F (PhrasePanelTest, NoteEntryShowsHostChangesAcrossTheWholeRange)
{
    for (auto [note, name] : { std::pair { 0.0f, "C-1" }, std::pair { 127.0f, "G9" }, std::pair { 60.0f, "C4" } })
    {
        setFromHost ("phrase_low", note);
        EXPECT_EQ (controls.lowNote->getText(), juce::String (name));
    }
}

TEST_F (PhrasePanelTest, EverySliderAndTheSwitchDriveTheirOwnParameter)
{
    // Values off every default and distinct between rows of the same kind, so a swapped binding shows.
    const std::tuple<juce::Slider*, const char*, float> sliders[] = {
        { controls.gap, "phrase_gap", 250.0f },
        { controls.silence, "phrase_silence", 2500.0f },
        { controls.octave, "phrase_octave", 33.0f },
        { controls.variation, "phrase_variation", 44.0f },
        { controls.depthScale, "phrase_depth_scale", 150.0f },
        { controls.rateScale, "phrase_rate_scale", 160.0f },
        { controls.depthOffset, "phrase_depth_offset", -20.0f },
        { controls.rateOffset, "phrase_rate_offset", 30.0f },
    };
    for (auto [slider, id, newValue] : sliders)
    {
        SCOPED_TRACE (id);
        const auto* p = processor.parameters.getParameter (id);
        EXPECT_EQ (slider->getMinimum(), p->getNormalisableRange().start);
        EXPECT_EQ (slider->getMaximum(), p->getNormalisableRange().end);
        slider->setValue (newValue, juce::sendNotificationSync);
    }
    for (auto [slider, id, newValue] : sliders)
        EXPECT_EQ (value (id), newValue) << id;

    controls.enable->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (value ("phrase_on"), 1.0f);
    setFromHost ("phrase_on", 0.0f);
    EXPECT_FALSE (controls.enable->getToggleState());
}

TEST_F (PhrasePanelTest, OnlyTheScaleSlidersShowAPercentSign)
{
    for (auto* slider : { controls.depthScale, controls.rateScale })
    {
        EXPECT_EQ (slider->getTextFromValue (slider->getValue()), "100 %");
        // Typed with or without the sign, the value is read the same.
        EXPECT_EQ (slider->getValueFromText ("150 %"), 150.0);
        EXPECT_EQ (slider->getValueFromText ("150"), 150.0);
    }
    for (auto* slider : { controls.depthOffset, controls.rateOffset })
        EXPECT_EQ (slider->getTextFromValue (slider->getValue()), "0");
    for (auto* slider : { controls.gap, controls.silence, controls.octave, controls.variation })
        EXPECT_TRUE (slider->getTextValueSuffix().isEmpty());
    EXPECT_EQ (controls.octave->getTextFromValue (controls.octave->getValue()), "70");
}

// The page inside the real editor, at a given window size, with its tab shown.
struct EditorAtSize
{
    EditorAtSize (TavroLuneProcessor& processor, int width, int height) : editor (processor.createEditor())
    {
        editor->setSize (width, height);
        findDescendant<juce::TabbedComponent> (*editor)->setCurrentTabIndex (0);
        page = findDescendant<PhrasePanel> (*editor);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    PhrasePanel* page = nullptr;
};

TEST (PhrasePanelLayout, AtTheSmallestWidthOnlyTheOffsetSlidersAreCutShort)
{
    TavroLuneProcessor processor;
    EditorAtSize window (processor, 760, 560);
    ASSERT_NE (window.page, nullptr);
    auto& page = *window.page;
    PageControls controls (page);
    const int inner = page.getWidth() - 32;
    ASSERT_LT (inner, 794);

    EXPECT_EQ (controls.dynamicsCc->getBounds(), juce::Rectangle<int> (126, 57, 220, 24));
    for (auto [box, scale, offset] : { std::tuple { controls.depthCc, controls.depthScale, controls.depthOffset },
                                       std::tuple { controls.rateCc, controls.rateScale, controls.rateOffset } })
    {
        EXPECT_EQ (box->getWidth(), 220);
        EXPECT_EQ (scale->getX(), 16 + 110 + 220 + 12);
        EXPECT_EQ (scale->getWidth(), 220);
        EXPECT_EQ (offset->getX(), 16 + 110 + 220 + 12 + 220 + 12);
        EXPECT_EQ (offset->getWidth(), inner - (794 - 220));
        EXPECT_GT (offset->getWidth(), 56); // its text box still fits
    }

    // Nothing reaches outside the page's inner area, and nothing has a negative size.
    const auto area = page.getLocalBounds().reduced (16);
    for (auto* child : page.getChildren())
    {
        EXPECT_TRUE (area.contains (child->getBounds())) << child->getBounds().toString();
        EXPECT_GE (child->getHeight(), 0);
    }

    tvr::test::writeSnapshot (tvr::test::paintComponent (*window.editor), "phrase-page-760x560");
}

TEST (PhrasePanelLayout, AtTheDefaultSizeEveryPieceHasItsFullSize)
{
    TavroLuneProcessor processor;
    EditorAtSize window (processor, 960, 696);
    ASSERT_NE (window.page, nullptr);
    auto& page = *window.page;
    PageControls controls (page);

    using R = juce::Rectangle<int>;
    EXPECT_EQ (controls.enable->getBounds(), R (16, 16, page.getWidth() - 32, 28));
    EXPECT_EQ (labelStartingWith (page, "Vibrato depth CC")->getBounds(), R (16, 90, 110, 26));
    EXPECT_EQ (controls.depthOffset->getBounds(), R (590, 90, 220, 26));
    EXPECT_EQ (controls.rateOffset->getBounds(), R (590, 124, 220, 26));
    EXPECT_EQ (controls.lowNote->getBounds(), R (126, 159, 70, 24));
    EXPECT_EQ (labelStartingWith (page, "Max gap between phrase notes (ms)")->getBounds(),
               R (16, 200, page.getWidth() - 32, 18));
    EXPECT_EQ (controls.gap->getBounds(), R (16, 218, page.getWidth() - 32, 30));
    EXPECT_EQ (controls.variation->getBounds(), R (16, 386, page.getWidth() - 32, 30));
    EXPECT_EQ (labelStartingWith (page, "A phrase is a run")->getBounds(), R (16, 436, page.getWidth() - 32, 72));

    tvr::test::writeSnapshot (tvr::test::paintComponent (*window.editor), "phrase-page-960x696");
}

} // namespace
