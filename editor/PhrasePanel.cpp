/*
 * Builds the phrase-shaping controls and keeps them in step with the processor's parameters.
 * Toggles and sliders use ready-made attachments; the controller boxes and the note-name label
 * need a value conversion, so they use a plain ParameterAttachment with one callback for each
 * direction. Parameter changes reach those widgets without a notification, while user edits go
 * back as complete gestures, so an update from the parameter does not echo. The constructor does
 * all the wiring, with setupFollowerRow handling the two vibrato rows, and resized only places
 * what it created.
 */
#include "PhrasePanel.h"

#include "NoteNames.h"
#include "Palette.h"
#include "TavroLuneProcessor.h"

namespace
{

// "Off" in a follower box: one past the last controller, as the parameter stores it.
constexpr int followerOffId = 129;

// Items 1..128 for controllers 0..127 (item id = controller + 1), each "number · name" where the
// framework knows a name for that controller.
void addControllerItems (juce::ComboBox& box)
{
    // Ids start at 1 because a ComboBox reserves id 0 for "nothing selected"; controller 0 could
    // not be an item under its own number.
    for (int cc = 0; cc < 128; ++cc)
    {
        juce::String text (cc);
        // getControllerName returns null for a controller without a name. juce::String turns that
        // into an empty string, so the check below leaves such an item as the bare number.
        const juce::String name (juce::MidiMessage::getControllerName (cc));
        if (name.isNotEmpty())
            text << juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) << name;
        box.addItem (text, cc + 1);
    }
}

// The false leaves the text box editable, so a value can be typed as well as dragged.
void setupSlider (juce::Slider& slider, int textBoxWidth)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, 22);
}

} // namespace

// The parameter IDs used here must already exist in the processor's tree: getParameter returns
// null for an unknown ID, and its result is dereferenced without a check.
PhrasePanel::PhrasePanel (TavroLuneProcessor& p) : processor (p)
{
    auto& params = processor.parameters;

    phraseOnAttachment = std::make_unique<ButtonAttachment> (params, "phrase_on", enableToggle);
    enableToggle.setButtonText ("Enable phrase humanization");
    addAndMakeVisible (enableToggle);

    // The items must be in place before the initial update below, since selecting an id that has
    // no item leaves the box blank.
    addControllerItems (dynamicsCcBox);
    dynamicsCcLabel.setText ("Dynamics CC", juce::dontSendNotification);

    // The callback receives the parameter's real value, not the normalised one: controller 11
    // selects id 12. dontSendNotification keeps onChange from running, so a change from the host
    // is not written back as a user edit.
    dynamicsCcAttachment = std::make_unique<juce::ParameterAttachment> (
        *params.getParameter ("phrase_cc"),
        [this] (float value) { dynamicsCcBox.setSelectedId ((int) value + 1, juce::dontSendNotification); });
    // The reverse mapping: picking id 12 stores 11. A complete gesture includes its own begin and
    // end, so the host sees one finished edit.
    dynamicsCcBox.onChange = [this]
    { dynamicsCcAttachment->setValueAsCompleteGesture ((float) (dynamicsCcBox.getSelectedId() - 1)); };
    // Creating a ParameterAttachment does not call its callback, so without this the box would
    // stay empty until the parameter next changed.
    dynamicsCcAttachment->sendInitialUpdate();
    addAndMakeVisible (dynamicsCcBox);

    setupFollowerRow (depthCcLabel, "Vibrato depth CC", depthCcBox, depthScaleSlider, depthOffsetSlider,
                      "phrase_depth_cc", "phrase_depth_scale", "phrase_depth_offset", depthCcAttachment,
                      depthScaleAttachment, depthOffsetAttachment);
    setupFollowerRow (rateCcLabel, "Vibrato rate CC", rateCcBox, rateScaleSlider, rateOffsetSlider, "phrase_rate_cc",
                      "phrase_rate_scale", "phrase_rate_offset", rateCcAttachment, rateScaleAttachment,
                      rateOffsetAttachment);

    lowNoteLabel.setText ("Ignore notes below", juce::dontSendNotification);
    // A lost focus commits the edit: clicking elsewhere is how most people finish typing a name.
    lowNoteEntry.setEditable (true, true, false);
    lowNoteEntry.setJustificationType (juce::Justification::centred);
    lowNoteEntry.setColour (juce::Label::backgroundColourId, Palette::entryBackground);
    lowNoteEntry.setColour (juce::Label::outlineColourId, Palette::entryOutline);
    lowNoteEntry.setTooltip ("Notes below this pitch are treated as keyswitches: ignored by phrase detection, never "
                             "triggering the long-note curves, and hidden from the Monitor. American notation, "
                             "middle C = C4: e.g. C0, C-1, F#1.");

    lowNoteAttachment = std::make_unique<juce::ParameterAttachment> (
        *params.getParameter ("phrase_low"),
        [this] (float value) { lowNoteEntry.setText (tvr::midiNoteName ((int) value), juce::dontSendNotification); });
    // The callback above sets the text without notifying, so this handler runs for the user's
    // edits and not for parameter updates.
    lowNoteEntry.onTextChange = [this] { lowNoteEdited(); };
    lowNoteAttachment->sendInitialUpdate();
    addAndMakeVisible (lowNoteLabel);
    addAndMakeVisible (lowNoteEntry);

    gapLabel.setText ("Max gap between phrase notes (ms)", juce::dontSendNotification);
    silenceLabel.setText ("Silence before a phrase (ms)", juce::dontSendNotification);
    octaveLabel.setText ("Scale per octave above the first note (%)", juce::dontSendNotification);
    variationLabel.setText ("Variation per instrument (%)", juce::dontSendNotification);
    for (auto* slider : { &gapSlider, &silenceSlider, &octaveSlider, &variationSlider })
    {
        setupSlider (*slider, 70);
        addAndMakeVisible (*slider);
    }
    variationSlider.setTooltip ("Each rack slot leans into the phrase contour a little differently, by this much. "
                                "Slot 1 plays the exact contour. Seeded per note: exports are reproducible.");

    // Range and starting value come from the parameter through the attachment, which is why no
    // range is set on the sliders here.
    gapAttachment = std::make_unique<SliderAttachment> (params, "phrase_gap", gapSlider);
    silenceAttachment = std::make_unique<SliderAttachment> (params, "phrase_silence", silenceSlider);
    octaveAttachment = std::make_unique<SliderAttachment> (params, "phrase_octave", octaveSlider);
    variationAttachment = std::make_unique<SliderAttachment> (params, "phrase_variation", variationSlider);

    // The two follower captions are not in this list: setupFollowerRow adds them itself, and they
    // keep the label's default font.
    for (auto* label : { &dynamicsCcLabel, &lowNoteLabel, &gapLabel, &silenceLabel, &octaveLabel, &variationLabel })
    {
        label->setFont (juce::Font (13.0f));
        addAndMakeVisible (*label);
    }

    explanationLabel.setText (
        "A phrase is a run of notes closer together than the gap, starting after the silence. The first note sets "
        "the reference: the dynamics CC is scaled up for higher notes and down for lower ones (target reached "
        "mid-note), and fades to zero on the phrase's last note. Applied before the long-note curves. Notes below "
        "the pitch threshold (keyswitches) still play but are invisible to the humanizer: no phrase detection, no "
        "long-note curves, not shown in the Monitor.",
        juce::dontSendNotification);
    explanationLabel.setFont (juce::Font (12.0f));
    explanationLabel.setColour (juce::Label::textColourId, Palette::dimText50);
    explanationLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (explanationLabel);
}

PhrasePanel::~PhrasePanel() = default;

// The box is captured by reference in callbacks that outlive this call, so it must live as long as
// they can run. The attachments are handed back through the unique_ptr references, whose owner
// keeps the connections alive.
void PhrasePanel::setupFollowerRow (juce::Label& caption, const juce::String& captionText, juce::ComboBox& ccBox,
                                    juce::Slider& scaleSlider, juce::Slider& offsetSlider,
                                    const juce::String& ccParamID, const juce::String& scaleParamID,
                                    const juce::String& offsetParamID,
                                    std::unique_ptr<juce::ParameterAttachment>& ccAttachment,
                                    std::unique_ptr<SliderAttachment>& scaleAttachment,
                                    std::unique_ptr<SliderAttachment>& offsetAttachment)
{
    auto& params = processor.parameters;

    caption.setText (captionText, juce::dontSendNotification);
    addAndMakeVisible (caption);

    // List order is independent of the ids, so "Off" can stand first although its id is the
    // highest.
    ccBox.addItem ("Off", followerOffId);
    ccBox.addSeparator();
    addControllerItems (ccBox);
    ccBox.setTooltip ("Mirrors the dynamics CC output onto this controller, scaled by the percentage - e.g. vibrato "
                      "that breathes with the phrase");

    // Value 128 is "Off" (id 129); value n is controller n (id n + 1).
    ccAttachment = std::make_unique<juce::ParameterAttachment> (
        *params.getParameter (ccParamID),
        [&ccBox] (float value) { ccBox.setSelectedId ((int) value + 1, juce::dontSendNotification); });
    // The handler keeps a raw pointer to the object the unique_ptr owns. Resetting or replacing
    // that attachment later would leave onChange with a dangling pointer unless it is assigned
    // again.
    auto* attachment = ccAttachment.get();
    // "Off" has id 129 and so stores 128, the value MonitorPanel::buildTrackList leaves out of its
    // plot.
    ccBox.onChange = [&ccBox, attachment]
    { attachment->setValueAsCompleteGesture ((float) (ccBox.getSelectedId() - 1)); };
    ccAttachment->sendInitialUpdate();
    addAndMakeVisible (ccBox);

    setupSlider (scaleSlider, 56);
    scaleSlider.setTextValueSuffix (" %");
    addAndMakeVisible (scaleSlider);
    scaleAttachment = std::make_unique<SliderAttachment> (params, scaleParamID, scaleSlider);

    setupSlider (offsetSlider, 56);
    offsetSlider.setTooltip ("Added to the scaled value, shifting the follower's whole response - a positive offset "
                             "keeps some vibrato when the phrase dynamics fade to zero");
    addAndMakeVisible (offsetSlider);
    offsetAttachment = std::make_unique<SliderAttachment> (params, offsetParamID, offsetSlider);
}

// Parses the typed name and stores the note number. If the value changes, the attachment's
// callback then rewrites the label in midiNoteName's spelling.
void PhrasePanel::lowNoteEdited()
{
    const int note = tvr::midiNoteFromName (lowNoteEntry.getText());
    // Note 0 is a valid threshold, so only a negative result counts as rejected text. In that case
    // the initial update is sent again, which puts the stored note's name back over what was
    // typed.
    if (note >= 0)
        lowNoteAttachment->setValueAsCompleteGesture ((float) note);
    else
        lowNoteAttachment->sendInitialUpdate();
}

// Slices strips off the top of one shrinking rectangle, so the statement order is the order on
// screen. The strips and gaps add up to 492 pixels, or 524 with the 16-pixel margins; in a shorter
// panel the lowest controls are squeezed first, down to zero height.
void PhrasePanel::resized()
{
    auto area = getLocalBounds().reduced (16);

    enableToggle.setBounds (area.removeFromTop (28));
    area.removeFromTop (12);

    auto dynamicsRow = area.removeFromTop (26);
    dynamicsCcLabel.setBounds (dynamicsRow.removeFromLeft (110));
    dynamicsCcBox.setBounds (dynamicsRow.removeFromLeft (220).reduced (0, 1));
    area.removeFromTop (8);

    // The 110 and 220 pixel columns repeat those of the dynamics row so that captions and boxes
    // line up. A full row takes 110 + 220 + 12 + 220 + 12 + 220 = 794 pixels. The row is passed by
    // value, so slicing it leaves the caller's area alone.
    auto layoutFollowerRow = [] (juce::Rectangle<int> row, juce::Label& caption, juce::ComboBox& box,
                                 juce::Slider& scale, juce::Slider& offset)
    {
        caption.setBounds (row.removeFromLeft (110));
        box.setBounds (row.removeFromLeft (220).reduced (0, 1));
        row.removeFromLeft (12);
        scale.setBounds (row.removeFromLeft (220));
        row.removeFromLeft (12);
        offset.setBounds (row.removeFromLeft (220));
    };
    layoutFollowerRow (area.removeFromTop (26), depthCcLabel, depthCcBox, depthScaleSlider, depthOffsetSlider);
    area.removeFromTop (8);
    layoutFollowerRow (area.removeFromTop (26), rateCcLabel, rateCcBox, rateScaleSlider, rateOffsetSlider);
    area.removeFromTop (8);

    auto lowNoteRow = area.removeFromTop (26);
    lowNoteLabel.setBounds (lowNoteRow.removeFromLeft (110));
    lowNoteEntry.setBounds (lowNoteRow.removeFromLeft (70).reduced (0, 1));
    area.removeFromTop (16);

    for (auto [label, slider] : { std::pair { &gapLabel, &gapSlider }, std::pair { &silenceLabel, &silenceSlider },
                                  std::pair { &octaveLabel, &octaveSlider },
                                  std::pair { &variationLabel, &variationSlider } })
    {
        // Of the 48 pixels the label takes 18 and the slider the remaining 30, across the full
        // width; with the gap of 8, the four blocks use 224.
        auto block = area.removeFromTop (48);
        label->setBounds (block.removeFromTop (18));
        slider->setBounds (block);
        area.removeFromTop (8);
    }
    area.removeFromTop (12);

    explanationLabel.setBounds (area.removeFromTop (72));
}
