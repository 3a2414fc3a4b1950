#include "InstrumentPanelPluginPicker.h"

#include "Palette.h"

#include <algorithm>

namespace
{

// The product never lists itself, so that it cannot host an instance of itself.
const juce::String ownName ("TavroLune");

const juce::String separator = juce::String::fromUTF8 ("  \xc2\xb7  ");

// The filter's words: blanks separate them, and a run inside double quotes stays one word. The
// tokenizer keeps the quotes in its tokens, where they would never match: they are dropped.
juce::StringArray filterTokens (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, " \n\r\t", "\"");
    for (auto& token : tokens)
        token = token.removeCharacters ("\"");
    return tokens;
}

} // namespace

InstrumentPanel::PluginPicker::PluginPicker (juce::KnownPluginList& listToShow) : knownPlugins (listToShow)
{
    filterEditor.setTextToShowWhenEmpty ("Filter by keywords: name, maker, format...", Palette::dimText35);
    filterEditor.onTextChange = [this] { updateFilter(); };
    filterEditor.onReturnKey = [this]
    {
        const int selected = list.getSelectedRow (0);
        choose (selected < 0 ? 0 : selected);
    };
    addAndMakeVisible (filterEditor);

    list.setModel (this);
    list.setRowHeight (24);
    list.setColour (juce::ListBox::backgroundColourId, Palette::surface);
    addAndMakeVisible (list);
}

InstrumentPanel::PluginPicker::~PluginPicker()
{
    list.setModel (nullptr);
}

void InstrumentPanel::PluginPicker::resized()
{
    auto area = getLocalBounds();
    filterEditor.setBounds (area.removeFromTop (28));
    area.removeFromTop (6);
    list.setBounds (area);
}

void InstrumentPanel::PluginPicker::updateFilter()
{
    filtered.clearQuick();
    const auto tokens = filterTokens (filterEditor.getText());

    // A copy taken under the list's own lock: a scan may change the list meanwhile.
    for (const auto& description : knownPlugins.getTypes())
    {
        if (description.name == ownName)
            continue;

        const auto haystack = description.name + " " + description.manufacturerName + " "
                              + description.pluginFormatName + " " + description.category;
        const bool matches = std::all_of (tokens.begin(), tokens.end(),
                                          [&] (const juce::String& token) { return haystack.containsIgnoreCase (token); });
        if (matches)
            filtered.add (description);
    }

    std::sort (filtered.begin(), filtered.end(), [] (const juce::PluginDescription& a, const juce::PluginDescription& b)
    {
        return a.name.compareIgnoreCase (b.name) < 0;
    });

    list.updateContent();
    if (filtered.isEmpty())
        list.deselectAllRows();
    else
        list.selectRow (0);
    list.repaint();
}

int InstrumentPanel::PluginPicker::getNumRows()
{
    return filtered.size();
}

void InstrumentPanel::PluginPicker::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (! juce::isPositiveAndBelow (row, filtered.size()))
        return;

    const auto& description = filtered.getReference (row);

    if (selected)
        g.fillAll (Palette::selectedRow);

    g.setColour (Palette::text90);
    g.setFont (juce::Font (13.0f, juce::Font::plain));
    g.drawText (description.name, 8, 0, width * 6 / 10 - 12, height, juce::Justification::centredLeft, true);

    auto details = description.manufacturerName + separator + description.pluginFormatName;
    if (description.isInstrument)
        details << separator << "instrument";

    g.setColour (Palette::dimText50);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawText (details, width * 6 / 10, 0, width * 4 / 10 - 8, height, juce::Justification::centredRight, true);
}

void InstrumentPanel::PluginPicker::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    choose (row);
}

void InstrumentPanel::PluginPicker::returnKeyPressed (int lastRowSelected)
{
    choose (lastRowSelected);
}

void InstrumentPanel::PluginPicker::choose (int row)
{
    if (! juce::isPositiveAndBelow (row, filtered.size()) || ! onChoose)
        return;

    const auto description = filtered[row]; // a copy: the handler may rebuild the rows
    onChoose (description);
}
