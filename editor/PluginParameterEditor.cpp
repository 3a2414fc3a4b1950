#include "PluginParameterEditor.h"

#include "SeparateEditController.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>

namespace
{

constexpr int rowHeight = 40;
constexpr int rowWidth = 400;
constexpr int defaultHeight = 400; // the framework's generic editor's

} // namespace

// One parameter's row: its name, a control and its units. The control follows the parameter's
// value, which may change on any thread (a plug-in reports its read-only values from its audio
// processing), by a flag that a timer on the message thread reads. An editable row writes each
// change as a gesture; a read-only row has no handler that writes at all.
class PluginParameterEditor::Row final : public juce::Component,
                                         private juce::AudioProcessorParameter::Listener,
                                         private juce::AudioProcessorListener,
                                         private juce::Timer
{
public:
    Row (juce::AudioProcessor& p, juce::AudioProcessorParameter& param, bool editableToUse)
        : processor (p), parameter (param), editable (editableToUse)
    {
        name.setJustificationType (juce::Justification::centredRight);
        name.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (name);
        units.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (units);
        showInfo();

        // The framework's choice of control.
        const auto valueNames = parameter.getAllValueStrings();
        if (parameter.isBoolean())
            makeToggle();
        else if (parameter.getNumSteps() == 2)
            makeSwitch();
        else if (! valueNames.isEmpty() && std::abs (parameter.getNumSteps() - valueNames.size()) <= 1)
            makeChoice (valueNames);
        else
            makeSlider();

        if (! editable)
            for (auto* control : controls())
                control->setEnabled (false);

        showValue();
        parameter.addListener (this);
        processor.addListener (this);
        startTimer (100);
    }

    ~Row() override
    {
        processor.removeListener (this);
        parameter.removeListener (this);
    }

    void resized() override
    {
        auto area = getLocalBounds();
        name.setBounds (area.removeFromLeft (100));
        units.setBounds (area.removeFromRight (50));

        if (slider != nullptr)
        {
            area.reduce (0, 10);
            valueLabel.setBounds (area.removeFromRight (80));
            area.removeFromLeft (6);
            slider->setBounds (area);
        }
        else if (switchButtons != nullptr)
        {
            area.reduce (0, 8);
            area.removeFromLeft (8);
            for (auto& button : *switchButtons)
                button.setBounds (area.removeFromLeft (80));
        }
        else if (toggle != nullptr)
        {
            area.removeFromLeft (8);
            toggle->setBounds (area.reduced (0, 10));
        }
        else if (choice != nullptr)
        {
            area.removeFromLeft (8);
            choice->setBounds (area.reduced (0, 10));
        }
    }

private:
    std::vector<juce::Component*> controls()
    {
        std::vector<juce::Component*> list { slider.get(), toggle.get(), choice.get() };
        if (switchButtons != nullptr)
            for (auto& button : *switchButtons)
                list.push_back (&button);
        list.erase (std::remove (list.begin(), list.end(), nullptr), list.end());
        return list;
    }

    void write (float normalised)
    {
        jassert (editable);
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalised);
        parameter.endChangeGesture();
    }

    void makeToggle()
    {
        toggle = std::make_unique<juce::ToggleButton>();
        addAndMakeVisible (*toggle);
        if (editable)
            toggle->onClick = [this]
            {
                if ((parameter.getValue() >= 0.5f) != toggle->getToggleState())
                    write (toggle->getToggleState() ? 1.0f : 0.0f);
            };
    }

    void makeSwitch()
    {
        switchButtons = std::make_unique<std::array<juce::TextButton, 2>>();
        auto& buttons = *switchButtons;
        for (auto& button : buttons)
        {
            button.setRadioGroupId (1);
            button.setClickingTogglesState (true);
            addAndMakeVisible (button);
        }
        buttons[0].setButtonText (parameter.getText (0.0f, 16));
        buttons[1].setButtonText (parameter.getText (1.0f, 16));
        buttons[0].setConnectedEdges (juce::Button::ConnectedOnRight);
        buttons[1].setConnectedEdges (juce::Button::ConnectedOnLeft);
        buttons[0].setToggleState (true, juce::dontSendNotification);

        if (editable)
            buttons[1].onStateChange = [this]
            {
                const bool on = (*switchButtons)[1].getToggleState();
                if (switchIsOn() == on)
                    return;
                // Named values are set by their names: a plug-in may space them unevenly.
                if (parameter.getAllValueStrings().isEmpty())
                    write (on ? 1.0f : 0.0f);
                else
                    write (parameter.getValueForText ((*switchButtons)[on ? 1 : 0].getButtonText()));
            };
    }

    bool switchIsOn() const
    {
        const auto valueNames = parameter.getAllValueStrings();
        if (valueNames.isEmpty())
            return parameter.getValue() > 0.5f;
        const auto index = valueNames.indexOf (parameter.getCurrentValueAsText());
        return (index < 0 ? juce::roundToInt (parameter.getValue()) : index) == 1;
    }

    void makeChoice (const juce::StringArray& valueNames)
    {
        choice = std::make_unique<juce::ComboBox>();
        choice->addItemList (valueNames, 1);
        addAndMakeVisible (*choice);
        if (editable)
            choice->onChange = [this]
            {
                if (parameter.getCurrentValueAsText() != choice->getText())
                    write (parameter.getValueForText (choice->getText()));
            };
    }

    void makeSlider()
    {
        slider = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        const auto steps = parameter.getNumSteps();
        slider->setRange (0.0, 1.0, steps != juce::AudioProcessor::getDefaultNumParameterSteps() ? 1.0 / (steps - 1.0) : 0.0);
        slider->setScrollWheelEnabled (false);
        addAndMakeVisible (*slider);

        valueLabel.setColour (juce::Label::outlineColourId, slider->findColour (juce::Slider::textBoxOutlineColourId));
        valueLabel.setBorderSize ({ 1, 1, 1, 1 });
        valueLabel.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (valueLabel);

        if (! editable)
        {
            // The framework's look draws a disabled slider as an enabled one.
            slider->setAlpha (0.5f);
            return;
        }

        slider->setDoubleClickReturnValue (true, parameter.getDefaultValue());
        // A drag is one gesture; any other change (a key, a double-click) is one of its own.
        slider->onDragStart = [this]
        {
            dragging = true;
            parameter.beginChangeGesture();
        };
        slider->onValueChange = [this]
        {
            const auto value = (float) slider->getValue();
            if (parameter.getValue() == value)
                return;
            if (dragging)
                parameter.setValueNotifyingHost (value);
            else
                write (value);
            valueLabel.setText (parameter.getCurrentValueAsText(), juce::dontSendNotification);
        };
        slider->onDragEnd = [this]
        {
            dragging = false;
            parameter.endChangeGesture();
        };
    }

    void showInfo()
    {
        name.setText (parameter.getName (128), juce::dontSendNotification);
        units.setText (parameter.getLabel(), juce::dontSendNotification);
    }

    // The control shows the parameter's value; nothing is written back.
    void showValue()
    {
        const auto value = parameter.getValue();
        if (slider != nullptr)
        {
            if (! dragging)
            {
                slider->setValue (value, juce::dontSendNotification);
                valueLabel.setText (parameter.getCurrentValueAsText(), juce::dontSendNotification);
            }
        }
        else if (toggle != nullptr)
        {
            toggle->setToggleState (value >= 0.5f, juce::dontSendNotification);
        }
        else if (switchButtons != nullptr)
        {
            const bool on = switchIsOn();
            (*switchButtons)[on ? 1 : 0].setToggleState (true, juce::dontSendNotification);
            (*switchButtons)[on ? 0 : 1].setToggleState (false, juce::dontSendNotification);
        }
        else if (choice != nullptr)
        {
            auto shown = parameter.getAllValueStrings().indexOf (parameter.getCurrentValueAsText());
            if (shown < 0)
                shown = juce::roundToInt (value * (float) (choice->getNumItems() - 1));
            choice->setSelectedItemIndex (shown, juce::dontSendNotification);
        }
    }

    // Any thread.
    void parameterValueChanged (int, float) override { valueChanged.store (true, std::memory_order_relaxed); }
    void parameterGestureChanged (int, bool) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.parameterInfoChanged)
            infoChanged.store (true, std::memory_order_relaxed);
    }

    void timerCallback() override
    {
        if (infoChanged.exchange (false, std::memory_order_relaxed))
        {
            showInfo();
            showValue();
        }
        if (valueChanged.exchange (false, std::memory_order_relaxed))
            showValue();
    }

    juce::AudioProcessor& processor;
    juce::AudioProcessorParameter& parameter;
    const bool editable;
    juce::Label name, units;
    // One of these is the row's control.
    std::unique_ptr<juce::Slider> slider;
    juce::Label valueLabel; // beside the slider
    std::unique_ptr<juce::ToggleButton> toggle;
    std::unique_ptr<std::array<juce::TextButton, 2>> switchButtons;
    std::unique_ptr<juce::ComboBox> choice;
    bool dragging = false;
    std::atomic<bool> valueChanged { false }, infoChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Row)
};

// A parameter's item in the tree; the tree makes its row while it is in view.
class PluginParameterEditor::RowItem final : public juce::TreeViewItem
{
public:
    RowItem (juce::AudioProcessor& p, juce::AudioProcessorParameter& param, bool editableToUse)
        : processor (p), parameter (param), editable (editableToUse)
    {
    }

    bool mightContainSubItems() override { return false; }
    int getItemHeight() const override { return rowHeight; }
    std::unique_ptr<juce::Component> createItemComponent() override
    {
        return std::make_unique<Row> (processor, parameter, editable);
    }

private:
    juce::AudioProcessor& processor;
    juce::AudioProcessorParameter& parameter;
    const bool editable;
};

// A group of parameters, headed by its name; a group with nothing to show is left out.
class PluginParameterEditor::GroupItem final : public juce::TreeViewItem
{
public:
    GroupItem (juce::AudioProcessor& processor, const juce::AudioProcessorParameterGroup& group,
               const std::vector<Access>& access)
        : name (group.getName())
    {
        for (auto* node : group)
        {
            if (auto* parameter = node->getParameter())
            {
                const auto index = parameter->getParameterIndex();
                const auto shown = juce::isPositiveAndBelow (index, (int) access.size()) ? access[(size_t) index]
                                                                                         : Access::hidden;
                if (shown != Access::hidden)
                    addSubItem (new RowItem (processor, *parameter, shown == Access::editable));
            }

            if (auto* inner = node->getGroup())
            {
                auto item = std::make_unique<GroupItem> (processor, *inner, access);
                if (item->getNumSubItems() != 0)
                    addSubItem (item.release());
            }
        }
    }

    bool mightContainSubItems() override { return getNumSubItems() > 0; }
    std::unique_ptr<juce::Component> createItemComponent() override { return std::make_unique<juce::Label> (name, name); }

    // The height of its rows and headings, all open.
    int subItemsHeight() const
    {
        int height = 0;
        for (int i = 0; i < getNumSubItems(); ++i)
        {
            auto* item = getSubItem (i);
            height += item->getItemHeight();
            if (auto* group = dynamic_cast<GroupItem*> (item))
                height += group->subItemsHeight();
        }
        return height;
    }

    // How many indents the deepest row lies under this item.
    int depth() const
    {
        int deepest = 0;
        for (int i = 0; i < getNumSubItems(); ++i)
        {
            auto* group = dynamic_cast<GroupItem*> (getSubItem (i));
            deepest = juce::jmax (deepest, 1 + (group != nullptr ? group->depth() : 0));
        }
        return deepest;
    }

private:
    const juce::String name;
};

std::vector<PluginParameterEditor::Access> PluginParameterEditor::accessOf (juce::AudioProcessor& processor)
{
    const auto flags = vst3ParameterFlags (processor);
    auto* instance = dynamic_cast<juce::AudioPluginInstance*> (&processor);

    std::vector<Access> access;
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto shown = parameters[i]->isAutomatable() ? Access::editable : Access::hidden;
        auto* hosted = instance != nullptr ? instance->getHostedParameter (i) : nullptr;
        const auto found = hosted != nullptr ? flags.find (hosted->getParameterID()) : flags.end();
        if (found != flags.end())
        {
            using Info = Steinberg::Vst::ParameterInfo;
            if ((found->second & Info::kIsHidden) != 0)
                shown = Access::hidden;
            else if ((found->second & Info::kIsReadOnly) != 0)
                shown = Access::readOnly;
        }
        access.push_back (shown);
    }
    return access;
}

PluginParameterEditor::PluginParameterEditor (juce::AudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      root (std::make_unique<GroupItem> (p, p.getParameterTree(), accessOf (p)))
{
    view.setSize (rowWidth + view.getIndentSize() * root->depth(), defaultHeight);
    view.setDefaultOpenness (true);
    view.setRootItemVisible (false);
    view.setRootItem (root.get());

    setOpaque (true);
    addAndMakeVisible (view);
    setResizable (true, false);
    setSize (view.getWidth() + view.getViewport()->getVerticalScrollBar().getWidth(),
             juce::jlimit (leastHeight, defaultHeight, contentHeight()));
}

PluginParameterEditor::~PluginParameterEditor()
{
    view.setRootItem (nullptr);
}

int PluginParameterEditor::contentHeight() const
{
    return root->subItemsHeight();
}

void PluginParameterEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void PluginParameterEditor::resized()
{
    view.setBounds (getLocalBounds());
}
