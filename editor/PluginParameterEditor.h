#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The parameter editor of a hosted plug-in without an editor of its own: a row per parameter the
// plug-in lets the user see, in the plug-in's groups, laid out as the framework's generic editor
// lays out its rows. A VST3 plug-in's hidden parameters are left out, and its read-only ones are
// shown with their values but take no input, so the editor never sets them.
// Message thread only.
class PluginParameterEditor final : public juce::AudioProcessorEditor
{
public:
    enum class Access
    {
        hidden,
        readOnly,
        editable
    };

    explicit PluginParameterEditor (juce::AudioProcessor& processor);
    ~PluginParameterEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The height that shows every row without scrolling.
    int contentHeight() const;

    // The least height it is given, as the framework's generic editor's.
    static constexpr int leastHeight = 125;

    // The access of each parameter, by parameter index. The framework's rule, automatable
    // parameters editable and the others left out, is refined by a VST3 plug-in's own flags where
    // its edit controller can be reached: hidden ones are left out, read-only ones shown read-only.
    static std::vector<Access> accessOf (juce::AudioProcessor& processor);

private:
    class Row;
    class RowItem;
    class GroupItem;

    std::unique_ptr<GroupItem> root; // the tree's root item: it outlives the tree's use of it
    juce::TreeView view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginParameterEditor)
};
