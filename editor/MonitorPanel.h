#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

class TavroLuneProcessor;

// The "Monitor" page: a scrolling plot of the controllers the lanes and the phrase shaping own,
// as they come in and as one chosen slot receives them, and of that slot's notes. While visible it
// switches the processor's monitor feed on and drains the ring every 33 ms into its own history.
// Everything here runs on the message thread; the page is the ring's only reader.
class MonitorPanel : public juce::Component, private juce::Timer
{
public:
    // One controller's history: (time in samples, value 0..127), in arrival order.
    struct Trace
    {
        std::deque<std::pair<int64_t, int>> incoming;
        std::deque<std::pair<int64_t, int>> outgoing;
    };

    // One note of the monitored slot; end is -1 while the note is held.
    struct NoteSpan
    {
        int64_t start = 0;
        int64_t end = -1;
        uint8_t note = 0;
        uint8_t channel = 1;
    };

    // One track to draw: controller 0..127, or 128 for pitch bend.
    struct ShownTrack
    {
        int number = 0;
        juce::String caption;
    };

    // Records taken from the ring in one pass of the drain.
    static constexpr int drainBatch = 256;

    explicit MonitorPanel (TavroLuneProcessor& p);
    ~MonitorPanel() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Moves every pending ring record into the history, a batch at a time.
    void drainBus();
    // One pass of the drain: takes up to drainBatch records; returns how many it took.
    int drainPass();
    // Drops history older than 1.25 windows, keeping each history's last level before that.
    void pruneHistory();

    // The controllers to plot, from the live parameter values: lanes first, then the phrase
    // controller and its vibrato followers, each number once.
    std::vector<ShownTrack> buildTrackList() const;

    const std::map<int, Trace>& getTraces() const noexcept { return traces; }
    const std::vector<NoteSpan>& getNotes() const noexcept { return notes; }

private:
    void timerCallback() override;

    bool isFrozen() const;
    // The moment the plot ends at: the clock when Freeze was pressed, else the live clock.
    int64_t displayClock() const;

    void drawTrack (juce::Graphics& g, juce::Rectangle<int> row, const Trace& trace, const juce::String& caption,
                    juce::Colour colour, int64_t windowStart, double samplesPerPixel) const;
    void drawNoteLane (juce::Graphics& g, juce::Rectangle<int> box, int64_t now, int64_t windowStart,
                       double samplesPerPixel) const;

    TavroLuneProcessor& processor;

    juce::Label windowLabel;
    juce::Label slotLabel;
    juce::Slider windowSlider;
    juce::ComboBox slotBox;
    juce::TextButton freezeButton;

    std::map<int, Trace> traces;
    std::vector<NoteSpan> notes;
    int64_t frozenClock = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorPanel)
};
