#include "MonitorPanel.h"

#include "Palette.h"
#include "TavroLuneProcessor.h"

#include <algorithm>
#include <array>

MonitorPanel::MonitorPanel (TavroLuneProcessor& p) : processor (p)
{
    windowLabel.setText ("Window (s)", juce::dontSendNotification);
    windowLabel.setFont (juce::Font (13.0f, juce::Font::plain));
    addAndMakeVisible (windowLabel);

    windowSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    windowSlider.setRange (1.0, 30.0, 0.5);
    windowSlider.setValue (5.0, juce::dontSendNotification);
    windowSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 20);
    windowSlider.onValueChange = [this] { repaint(); };
    addAndMakeVisible (windowSlider);

    slotLabel.setText ("Slot", juce::dontSendNotification);
    slotLabel.setFont (juce::Font (13.0f, juce::Font::plain));
    addAndMakeVisible (slotLabel);

    for (int slot = 1; slot <= TavroLuneProcessor::numSlots; ++slot)
        slotBox.addItem (juce::String (slot), slot);
    slotBox.setSelectedId (juce::jlimit (0, TavroLuneProcessor::numSlots - 1, processor.monitoredSlot.load()) + 1,
                           juce::dontSendNotification);
    slotBox.setTooltip ("Each rack slot receives its own rendition - pick which one to watch");
    slotBox.onChange = [this]
    {
        processor.monitoredSlot.store (slotBox.getSelectedId() - 1);
        // The previous slot's history goes at once; its records still in the ring are read later.
        traces.clear();
        notes.clear();
        repaint();
    };
    addAndMakeVisible (slotBox);

    freezeButton.setButtonText ("Freeze");
    freezeButton.setClickingTogglesState (true);
    freezeButton.setColour (juce::TextButton::buttonOnColourId, Palette::disabledSwitch);
    freezeButton.setTooltip ("Freeze the display to examine a phrase. Capture resumes when released.");
    freezeButton.onClick = [this]
    {
        // Called after the button has toggled itself.
        const bool frozen = freezeButton.getToggleState();
        if (frozen)
            frozenClock = processor.sampleClock.load();
        freezeButton.setButtonText (frozen ? "Frozen" : "Freeze");
        repaint();
    };
    addAndMakeVisible (freezeButton);
}

MonitorPanel::~MonitorPanel()
{
    // The audio thread stops recording before the reader goes.
    processor.monitorActive.store (false);
    stopTimer();
}

void MonitorPanel::visibilityChanged()
{
    // The feed runs only while someone watches: the tabbed component shows and hides the page.
    const bool visible = isVisible();
    processor.monitorActive.store (visible);
    if (visible)
        startTimer (33);
    else
        stopTimer();
}

void MonitorPanel::resized()
{
    auto row = getLocalBounds().reduced (12).removeFromTop (30);
    windowLabel.setBounds (row.removeFromLeft (78));
    windowSlider.setBounds (row.removeFromLeft (250));
    row.removeFromLeft (16);
    slotLabel.setBounds (row.removeFromLeft (34));
    slotBox.setBounds (row.removeFromLeft (64).reduced (0, 3));
    freezeButton.setBounds (row.removeFromRight (96).reduced (0, 3));
}

void MonitorPanel::timerCallback()
{
    // Frozen: nothing at all, so the picture stays as it was while the ring fills up.
    if (isFrozen())
        return;

    drainBus();
    pruneHistory();
    repaint();
}

bool MonitorPanel::isFrozen() const
{
    return freezeButton.getToggleState();
}

int64_t MonitorPanel::displayClock() const
{
    return isFrozen() ? frozenClock : (int64_t) processor.sampleClock.load();
}

void MonitorPanel::drainBus()
{
    while (drainPass() > 0)
    {
    }
}

int MonitorPanel::drainPass()
{
    // A fixed batch on the stack: the drain allocates nothing for the copy and holds the ring's
    // places only while it copies them, then hands them back by publishing the read index.
    std::array<MonitorEvent, drainBatch> batch;
    auto& fifo = processor.monitorFifo;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (drainBatch, start1, size1, start2, size2);
    const auto* storage = processor.monitorEvents.data();
    std::copy_n (storage + start1, size1, batch.begin());
    std::copy_n (storage + start2, size2, batch.begin() + size1);
    const int taken = size1 + size2;
    fifo.finishedRead (taken);

    for (int i = 0; i < taken; ++i)
    {
        const auto& record = batch[(size_t) i];
        switch (record.kind)
        {
            case MonitorEvent::controllerIn:
                traces[record.number].incoming.emplace_back (record.time, record.value);
                break;

            case MonitorEvent::controllerOut:
                traces[record.number].outgoing.emplace_back (record.time, record.value);
                break;

            case MonitorEvent::noteOn:
                notes.push_back ({ record.time, -1, record.number, record.channel });
                break;

            case MonitorEvent::noteOff:
            {
                // The newest open span of this note and channel; none open: the note-off is stale.
                const auto open = std::find_if (notes.rbegin(), notes.rend(), [&] (const NoteSpan& span)
                {
                    return span.end < 0 && span.note == record.number && span.channel == record.channel;
                });
                if (open != notes.rend())
                    open->end = record.time;
                break;
            }

            default:
                break;
        }
    }

    return taken;
}

void MonitorPanel::pruneHistory()
{
    const auto now = displayClock();
    const auto cutoff = now - (int64_t) (windowSlider.getValue() * 1.25 * processor.monitorSampleRate.load());

    // Each history keeps its last entry before the cutoff: the level the plot starts from.
    auto prune = [cutoff] (std::deque<std::pair<int64_t, int>>& history)
    {
        while (history.size() > 1 && history[1].first < cutoff)
            history.pop_front();
    };

    for (auto& [number, trace] : traces)
    {
        prune (trace.incoming);
        prune (trace.outgoing);
    }

    notes.erase (std::remove_if (notes.begin(), notes.end(), [cutoff] (const NoteSpan& span)
    {
        return (span.end >= 0 ? span.end : span.start) < cutoff;
    }), notes.end());
}
