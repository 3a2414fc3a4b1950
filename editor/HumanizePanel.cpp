#include "HumanizePanel.h"

#include "Palette.h"
#include "TavroLuneProcessor.h"

#include <algorithm>

namespace
{
constexpr const char* laneSuffixes[] = { "on", "cc", "mode", "min", "max", "glide", "variation" };

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Asks for a preset name in an asynchronous modal box over a component; calls onName with the
// trimmed name when the user confirms a name that is not blank. OK (or Return) on a blank name
// keeps the box open and says so. The box deletes itself.
void promptForPresetName (juce::Component& over, const juce::String& title, const juce::String& initialName,
                          std::function<void (const juce::String&)> onName)
{
    // Centred on the page, not on the screen.
    auto* window = new juce::AlertWindow (title, "Preset name:", juce::MessageBoxIconType::NoIcon, &over);
    window->addTextEditor ("name", initialName, {});
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The window system focuses the box only once it is on screen, and the box then hands the
    // keys to its first child in focus order. Its buttons come first by default; the field goes
    // before them, so that a name can be typed at once.
    if (auto* field = window->getTextEditor ("name"))
        field->setExplicitFocusOrder (1);

    for (auto* child : window->getChildren())
    {
        auto* button = dynamic_cast<juce::TextButton*> (child);
        if (button == nullptr || button->getButtonText() != "OK")
            continue;

        // The button is the box's child, so the box exists whenever this runs.
        button->onClick = [window]
        {
            if (window->getTextEditorContents ("name").trim().isNotEmpty())
            {
                window->exitModalState (1);
                return;
            }

            window->setMessage ("A preset needs a name. Preset name:");
            if (auto* field = window->getTextEditor ("name"))
                field->grabKeyboardFocus();
        };
    }

    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([safeWindow, onName = std::move (onName)] (int result)
                             {
                                 if (safeWindow == nullptr)
                                     return;
                                 const auto name = safeWindow->getTextEditorContents ("name").trim();
                                 if (result == 1 && name.isNotEmpty())
                                     onName (name);
                             }),
                             true);
    if (auto* field = window->getTextEditor ("name"))
        field->grabKeyboardFocus();
}

void setCaption (juce::Label& label, const juce::String& text, float height)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (height));
}

void setUpLaneSlider (juce::Slider& slider, double maximum, double step)
{
    slider.setSliderStyle (juce::Slider::IncDecButtons);
    slider.setRange (0.0, maximum, step);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 44, 22);
    slider.setTextBoxIsEditable (true);
}
} // namespace

HumanizePanel::HumanizePanel (TavroLuneProcessor& p)
    : processor (p),
      userPresets (*p.rack.settings),
      windowAttachment (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (p.parameters, "window",
                                                                                               windowSlider)),
      thresholdAttachment (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
          p.parameters, "threshold", thresholdSlider)),
      timingAttachment (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (p.parameters,
                                                                                               "timing_var",
                                                                                               timingSlider))
{
    setCaption (windowLabel, "Window / delay (s)", 13.0f);
    setCaption (thresholdLabel, "Long-note threshold (ms)", 13.0f);
    setCaption (timingLabel, utf8 ("Ensemble timing (\xc2\xb1 ms)"), 13.0f);
    for (auto* label : { &windowLabel, &thresholdLabel, &timingLabel })
        addAndMakeVisible (*label);

    for (auto* slider : { &windowSlider, &thresholdSlider, &timingSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 22);
        slider->setTextBoxIsEditable (true);
        addAndMakeVisible (*slider);
    }
    timingSlider.setTooltip ("Each rack slot plays every note slightly early or late, within this range - like the "
                             "players of a section. Slot 1 keeps the exact timing. Seeded per note: exports are "
                             "reproducible.");
    playbackOnlyToggle.setTooltip ("Humanize only while the host plays back or exports; live input while stopped "
                                   "passes through with no delay");
    playbackOnlyAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, "playback_only", playbackOnlyToggle);
    addAndMakeVisible (playbackOnlyToggle);

    laneList.setModel (this);
    laneList.setRowHeight (30);
    laneList.updateContent();
    laneList.setColour (juce::ListBox::backgroundColourId, Palette::surface);
    addAndMakeVisible (laneList);
    addAndMakeVisible (laneOnToggle);

    for (int controller = 0; controller < 128; ++controller)
    {
        juce::String text (controller);
        if (const char* name = juce::MidiMessage::getControllerName (controller))
            text << utf8 (" \xc2\xb7 ") << name;
        targetBox.addItem (text, controller + 1);
    }
    targetBox.addSeparator();
    targetBox.addItem ("Pitch bend", tvr::pitchBendTarget + 1);
    modeBox.addItem ("Replace", 1);
    modeBox.addItem ("Scale", 2);

    setCaption (targetLabel, "Target", 12.0f);
    setCaption (modeLabel, "Mode", 12.0f);
    setCaption (minLabel, "Min", 12.0f);
    setCaption (maxLabel, "Max", 12.0f);
    setCaption (glideLabel, "Glide (ms)", 12.0f);
    for (auto* label : { &targetLabel, &modeLabel, &minLabel, &maxLabel, &glideLabel })
        addAndMakeVisible (*label);

    setUpLaneSlider (minSlider, 127.0, 1.0);
    setUpLaneSlider (maxSlider, 127.0, 1.0);
    setUpLaneSlider (glideSlider, 500.0, 5.0);
    const juce::String rangeTip = "Output range of the curve. For pitch bend: 0 = max down, 64 = centre, 127 = max up";
    minSlider.setTooltip (rangeTip);
    maxSlider.setTooltip (rangeTip);
    for (juce::Component* control : std::initializer_list<juce::Component*> { &targetBox, &modeBox, &minSlider,
                                                                              &maxSlider, &glideSlider })
        addAndMakeVisible (*control);

    setCaption (variationLabel, "Variation %", 12.0f);
    addAndMakeVisible (variationLabel);
    setUpLaneSlider (variationSlider, 100.0, 1.0);
    variationSlider.setTooltip ("Per-note random jitter of the curve points, so repeated notes never sound identical");
    addAndMakeVisible (variationSlider);
    setCaption (hintLabel, "Double-click: add point  |  Right-click: delete point  |  Drag between points: bend", 11.0f);
    hintLabel.setColour (juce::Label::textColourId, Palette::dimText40);
    addAndMakeVisible (hintLabel);

    setCaption (presetLabel, "Curve preset", 12.0f);
    addAndMakeVisible (presetLabel);
    rebuildPresetBox();
    presetBox.setTextWhenNothingSelected ("Custom");
    presetBox.onChange = [this] { presetChosen(); };
    addAndMakeVisible (presetBox);

    curveEditor.onChange = [this] { refreshPresetSelection(); };
    curveEditor.onEditFinished = [this] { processor.markStateChanged(); };
    addAndMakeVisible (curveEditor);

    laneList.selectRow (0);
    selectLane (0);
    startTimer (250);
    processor.stateRestored.addChangeListener (this);
}

HumanizePanel::~HumanizePanel()
{
    processor.stateRestored.removeChangeListener (this);
    // The list must not call back into a model that is going away.
    laneList.setModel (nullptr);
}

int HumanizePanel::getNumRows() { return tvr::HumanizerEngine::numLanes; }

void HumanizePanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
        g.fillAll (Palette::selectedRow);

    const auto* on = processor.parameters.getRawParameterValue (TavroLuneProcessor::laneParamID (row, "on"));
    const auto* cc = processor.parameters.getRawParameterValue (TavroLuneProcessor::laneParamID (row, "cc"));
    if (on == nullptr || cc == nullptr)
        return;

    const bool laneOn = on->load() > 0.5f;
    g.setColour (laneOn ? Palette::green : Palette::offMark);
    g.fillEllipse (10.0f, (float) height * 0.5f - 4.0f, 8.0f, 8.0f);

    g.setFont (juce::Font (13.0f));
    g.setColour (laneOn ? Palette::text90 : Palette::dimText50);
    g.drawText (laneRowText (row, (int) cc->load()), 26, 0, width - 30, height,
                juce::Justification::centredLeft, true);
}

juce::String HumanizePanel::laneRowText (int lane, int target)
{
    return juce::String (lane + 1) + utf8 ("  \xc2\xb7  ")
           + (target == tvr::pitchBendTarget ? juce::String ("Pitch bend") : "CC " + juce::String (target));
}

void HumanizePanel::selectedRowsChanged (int lastRowSelected)
{
    if (lastRowSelected >= 0)
        selectLane (lastRowSelected);
}

void HumanizePanel::timerCallback()
{
    // The rows follow parameter changes made by the host or elsewhere; nothing to do while hidden.
    if (isShowing())
        laneList.repaint();
}

void HumanizePanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The lane controls follow their parameters by themselves; the curve and its preset do not.
    curveEditor.repaint();
    refreshPresetSelection();
}

void HumanizePanel::selectLane (int lane)
{
    selectedLane = juce::jlimit (0, tvr::HumanizerEngine::numLanes - 1, lane);

    const std::function<void (float)> updates[] = {
        [this] (float v) { laneOnToggle.setToggleState (v > 0.5f, juce::dontSendNotification); },
        [this] (float v)
        {
            targetBox.setSelectedId ((int) v + 1, juce::dontSendNotification);
            modeBox.setEnabled ((int) v != tvr::pitchBendTarget);
        },
        [this] (float v) { modeBox.setSelectedId ((int) v + 1, juce::dontSendNotification); },
        [this] (float v) { minSlider.setValue (v, juce::dontSendNotification); },
        [this] (float v) { maxSlider.setValue (v, juce::dontSendNotification); },
        [this] (float v) { glideSlider.setValue (v, juce::dontSendNotification); },
        [this] (float v) { variationSlider.setValue (v, juce::dontSendNotification); },
    };

    for (size_t i = 0; i < laneAttachments.size(); ++i)
    {
        auto* parameter = processor.parameters.getParameter (TavroLuneProcessor::laneParamID (selectedLane, laneSuffixes[i]));
        jassert (parameter != nullptr);
        laneAttachments[i] = std::make_unique<juce::ParameterAttachment> (*parameter, updates[i], nullptr);
    }

    // Each control writes through the attachment in its place at the time it fires, one complete
    // gesture per change.
    const auto write = [this] (size_t index, float value)
    {
        if (laneAttachments[index] != nullptr)
            laneAttachments[index]->setValueAsCompleteGesture (value);
    };
    laneOnToggle.onClick = [this, write] { write (0, laneOnToggle.getToggleState() ? 1.0f : 0.0f); };
    targetBox.onChange = [this, write]
    {
        if (targetBox.getSelectedId() > 0)
            write (1, (float) (targetBox.getSelectedId() - 1));
    };
    modeBox.onChange = [this, write]
    {
        if (modeBox.getSelectedId() > 0)
            write (2, (float) (modeBox.getSelectedId() - 1));
    };
    minSlider.onValueChange = [this, write] { write (3, (float) minSlider.getValue()); };
    maxSlider.onValueChange = [this, write] { write (4, (float) maxSlider.getValue()); };
    glideSlider.onValueChange = [this, write] { write (5, (float) glideSlider.getValue()); };
    variationSlider.onValueChange = [this, write] { write (6, (float) variationSlider.getValue()); };

    for (auto& attachment : laneAttachments)
        attachment->sendInitialUpdate();

    curveEditor.curve = &processor.laneCurves[(size_t) selectedLane];
    curveEditor.clearHover(); // a point of the previous lane's curve is no point of this one
    curveEditor.repaint();
    refreshPresetSelection();
}

void HumanizePanel::resized()
{
    auto area = getLocalBounds().reduced (12);
    auto top = area.removeFromTop (56);
    area.removeFromTop (8);

    playbackOnlyToggle.setBounds (top.removeFromRight (180).removeFromTop (26));
    const int r = top.getWidth();
    auto windowColumn = top.removeFromLeft (r / 3);
    auto thresholdColumn = top.removeFromLeft (top.getWidth() / 2);
    auto timingColumn = top;
    const std::pair<juce::Label*, juce::Slider*> globals[] = { { &windowLabel, &windowSlider },
                                                               { &thresholdLabel, &thresholdSlider },
                                                               { &timingLabel, &timingSlider } };
    juce::Rectangle<int> columns[] = { windowColumn, thresholdColumn, timingColumn };
    for (int i = 0; i < 3; ++i)
    {
        auto column = columns[i].reduced (4, 0);
        globals[i].first->setBounds (column.removeFromTop (18));
        globals[i].second->setBounds (column);
    }

    laneList.setBounds (area.removeFromLeft (150));
    area.removeFromLeft (12);

    auto row = area.removeFromTop (52);
    laneOnToggle.setBounds (row.removeFromLeft (86).withTrimmedTop (18));
    const std::tuple<int, juce::Label*, juce::Component*> laneColumns[] = {
        { 150, &targetLabel, &targetBox }, { 110, &modeLabel, &modeBox }, { 100, &minLabel, &minSlider },
        { 100, &maxLabel, &maxSlider },    { 100, &glideLabel, &glideSlider },
    };
    // The columns keep their widths where they fit; in a narrower row they shrink in proportion
    // (the last one takes the rounding), so that every lane control stays visible.
    constexpr int gap = 8, gaps = 4 * gap, nominal = 150 + 110 + 100 + 100 + 100;
    const int available = juce::jmax (0, row.getWidth() - gaps);
    const bool shrink = available < nominal;
    int index = 0, given = 0;
    for (const auto& [width, label, control] : laneColumns)
    {
        if (index > 0)
            row.removeFromLeft (gap);
        int columnWidth = width;
        if (shrink)
            columnWidth = index == 4 ? available - given : width * available / nominal;
        given += columnWidth;
        ++index;
        auto column = row.removeFromLeft (columnWidth);
        label->setBounds (column.removeFromTop (16));
        control->setBounds (column.reduced (0, 4));

        // A narrowed number control gives up text box width first, so that its two buttons keep
        // room for their signs.
        if (auto* slider = dynamic_cast<juce::Slider*> (control))
            slider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, juce::jlimit (0, 44, columnWidth - 44), 22);
    }

    area.removeFromTop (8);
    hintLabel.setBounds (area.removeFromBottom (18));

    auto presetRow = area.removeFromTop (26);
    presetLabel.setBounds (presetRow.removeFromLeft (90));
    presetBox.setBounds (presetRow.removeFromLeft (200).reduced (0, 1));
    presetRow.removeFromLeft (16);
    variationLabel.setBounds (presetRow.removeFromLeft (76));
    variationSlider.setBounds (presetRow.removeFromLeft (100).reduced (0, 1));

    area.removeFromTop (6);
    curveEditor.setBounds (area);
}

juce::String HumanizePanel::userPresetName (const juce::String& typed)
{
    constexpr int maximumLength = 64;
    const juce::String suffix (" (user)");
    auto name = typed.trim().substring (0, maximumLength).trimEnd();

    const auto& factory = tvr::getCurvePresets();
    if (std::any_of (factory.begin(), factory.end(), [&] (const auto& preset) { return name.equalsIgnoreCase (preset.name); }))
        name = name.substring (0, maximumLength - suffix.length()).trimEnd() + suffix;
    return name;
}

std::vector<tvr::BreakpointCurve::Point> HumanizePanel::selectedCurvePoints() const
{
    std::vector<tvr::BreakpointCurve::Point> points;
    processor.laneCurves[(size_t) selectedLane].copyPointsInto (points);
    return points;
}

void HumanizePanel::rebuildPresetBox()
{
    presetBox.clear (juce::dontSendNotification);

    const auto& factory = tvr::getCurvePresets();
    for (size_t i = 0; i < factory.size(); ++i)
        presetBox.addItem (factory[i].name, (int) i + 1);

    if (! userPresets.presets.empty())
    {
        presetBox.addSeparator();
        for (size_t j = 0; j < userPresets.presets.size(); ++j)
            presetBox.addItem (userPresets.presets[j].name, firstUserItem + (int) j);
    }

    presetBox.addSeparator();
    presetBox.addItem ("Save as preset...", saveItem);
    presetBox.addItem ("Rename preset...", renameItem);
    presetBox.addItem ("Delete preset", deleteItem);
}

void HumanizePanel::refreshPresetSelection()
{
    const auto points = selectedCurvePoints();

    int id = 0;
    bool isUserPreset = false;
    const auto& factory = tvr::getCurvePresets();
    for (size_t i = 0; i < factory.size() && id == 0; ++i)
        if (tvr::pointsMatch (points, factory[i].points))
            id = (int) i + 1;

    for (size_t j = 0; j < userPresets.presets.size() && id == 0; ++j)
        if (tvr::pointsMatch (points, userPresets.presets[j].points))
        {
            id = firstUserItem + (int) j;
            isUserPreset = true;
        }

    presetBox.setSelectedId (id, juce::dontSendNotification);
    presetBox.setItemEnabled (renameItem, isUserPreset);
    presetBox.setItemEnabled (deleteItem, isUserPreset);
}

int HumanizePanel::matchedUserPresetIndex() const
{
    const auto points = selectedCurvePoints();
    for (size_t j = 0; j < userPresets.presets.size(); ++j)
        if (tvr::pointsMatch (points, userPresets.presets[j].points))
            return (int) j;
    return -1;
}

void HumanizePanel::presetChosen()
{
    const int id = presetBox.getSelectedId();

    if (id >= saveItem)
    {
        // The action item never stays shown as the selection.
        refreshPresetSelection();
        if (id == saveItem)
            savePresetAs();
        else if (id == renameItem)
            renameSelectedPreset();
        else if (id == deleteItem)
            deleteSelectedPreset();
        return;
    }

    const auto& factory = tvr::getCurvePresets();
    if (id >= firstUserItem)
    {
        const auto j = (size_t) (id - firstUserItem);
        if (j < userPresets.presets.size())
            applyPreset (userPresets.presets[j].points);
    }
    else if (id >= 1 && id <= (int) factory.size())
    {
        applyPreset (factory[(size_t) id - 1].points);
    }

    refreshPresetSelection();
}

void HumanizePanel::applyPreset (std::vector<tvr::BreakpointCurve::Point> points)
{
    tvr::BreakpointCurve::sanitize (points);
    auto& curve = processor.laneCurves[(size_t) selectedLane];
    {
        const juce::SpinLock::ScopedLockType lock (curve.lock);
        curve.points.swap (points);
    }
    // The old list is released here, outside the lock.
    curveEditor.repaint();
    processor.markStateChanged();
}

void HumanizePanel::sayIfPresetsNotSaved()
{
    // The preset box lists the change all the same: without this the page would look as if it
    // were saved.
    const auto problem = userPresets.settings.problemText();
    if (problem.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Curve preset not saved",
                                                problem + ".", {}, this);
}

void HumanizePanel::savePresetAs()
{
    const int matched = matchedUserPresetIndex();
    const auto initialName = matched >= 0 ? userPresets.presets[(size_t) matched].name : juce::String();

    promptForPresetName (*this, "Save curve preset", initialName,
                         [page = juce::Component::SafePointer<HumanizePanel> (this)] (const juce::String& typed)
                         {
                             if (page == nullptr)
                                 return;
                             page->userPresets.save (userPresetName (typed), page->selectedCurvePoints());
                             page->rebuildPresetBox();
                             page->refreshPresetSelection();
                             page->sayIfPresetsNotSaved();
                         });
}

void HumanizePanel::renameSelectedPreset()
{
    const int matched = matchedUserPresetIndex();
    if (matched < 0)
        return;

    const auto preset = userPresets.presets[(size_t) matched];
    promptForPresetName (*this, "Rename curve preset", preset.name,
                         [page = juce::Component::SafePointer<HumanizePanel> (this), preset] (const juce::String& typed)
                         {
                             if (page == nullptr)
                                 return;
                             page->userPresets.rename (preset, userPresetName (typed));
                             page->rebuildPresetBox();
                             page->refreshPresetSelection();
                             page->sayIfPresetsNotSaved();
                         });
}

void HumanizePanel::deleteSelectedPreset()
{
    const int matched = matchedUserPresetIndex();
    if (matched < 0)
        return;

    const auto preset = userPresets.presets[(size_t) matched];
    juce::AlertWindow::showOkCancelBox (
        juce::MessageBoxIconType::QuestionIcon, "Delete curve preset", "Delete \"" + preset.name + "\"?", {}, {}, this,
        juce::ModalCallbackFunction::create (
            [page = juce::Component::SafePointer<HumanizePanel> (this), preset] (int result)
            {
                if (result != 1 || page == nullptr)
                    return;
                page->userPresets.remove (preset);
                page->rebuildPresetBox();
                page->refreshPresetSelection();
                page->sayIfPresetsNotSaved();
            }));
}
