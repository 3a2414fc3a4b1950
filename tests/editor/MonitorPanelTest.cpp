// The Monitor page without a display: the drain of the processor's ring into the history, note
// spans, pruning, slot changes, freezing, the feed following the page's visibility, the track
// list and the drawn plot, and PNG snapshots of a live plot fed by the real processor.

#include "ComponentSnapshot.h"
#include "MonitorFeed.h"
#include "MonitorPanel.h"
#include "Palette.h"
#include "TavroLuneEditor.h"
#include "TavroLuneProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using tvr::test::findChild;
using tvr::test::pushRecord;
using tvr::test::runMessagesUntil;
using tvr::test::setRaw;

namespace
{

// These two constants tie sample times to seconds. Keeping the second as a 64-bit integer makes
// expressions such as `now - 7 * second` exact sample counts, so histories can be compared for
// equality.
constexpr double rate = 48000.0;
constexpr int64_t second = 48000;

MonitorEvent record (MonitorEvent::Kind kind, int number, int value, int64_t time, int channel = 1)
{
    // The braces fill MonitorEvent in its member order, so the casts must stay in step with that
    // struct. Numbers go up to 128, which still fits the 8-bit field.
    return { time, (uint8_t) kind, (uint8_t) number, (uint8_t) value, (uint8_t) channel };
}

using History = std::vector<std::pair<int64_t, int>>;

// Copies a trace's deque into a vector, so a test can compare it in one step with an expected list
// written in braces.
History historyOf (const std::deque<std::pair<int64_t, int>>& d)
{
    return { d.begin(), d.end() };
}

// A processor and its page at the default page size (the 960 x 696 window less header and tab
// bar), the clock well past zero and no lane on.
struct Monitor
{
    Monitor()
    {
        // The rate is stored straight into the atomic because most tests here never call
        // prepareToPlay, yet the page needs it to turn its window in seconds into samples.
        processor.monitorSampleRate = rate;
        // With 100 s on the clock, times such as nine seconds before now stay positive.
        processor.sampleClock = 100 * second;
        setRaw (processor, TavroLuneProcessor::laneParamID (0, "on"), 0.0f);
        page.setSize (960, 610);
    }

    // Writes both values straight into the raw parameter atomics, so no host or listener
    // notification is involved. The value is the plain controller number, not a normalised 0 to 1
    // value.
    void lane (int index, int controller)
    {
        setRaw (processor, TavroLuneProcessor::laneParamID (index, "on"), 1.0f);
        setRaw (processor, TavroLuneProcessor::laneParamID (index, "cc"), (float) controller);
    }

    // A failed ASSERT in a helper returns only from the helper: the calling test is marked as
    // failed but carries on. A full ring therefore shows up here instead of as a puzzling
    // difference later.
    void push (const MonitorEvent& r) { ASSERT_TRUE (pushRecord (processor, r)); }

    void clickFreeze()
    {
        // `triggerClick` only posts the click, so the toggle state changes once the message loop
        // has run. Waiting for the flip makes the new state certain when this returns. If the page
        // is visible, its timer may also tick during the wait.
        auto* button = findChild<juce::TextButton> (page);
        const bool before = button->getToggleState();
        button->triggerClick();
        ASSERT_TRUE (runMessagesUntil ([&] { return button->getToggleState() != before; }));
    }

    // On the page background, as the tab shows it.
    juce::Image paint()
    {
        // The software image type keeps the pixels in ordinary memory, so they can be drawn
        // without a display and read back with `getPixelAt`.
        juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (Palette::pageBackground);
        page.paintEntireComponent (g, true);
        return image;
    }

    // Reads the live clock on each call. Tests that move `sampleClock` or play blocks get a new
    // value afterwards, so a time needed later has to be saved first.
    int64_t now() const { return processor.sampleClock.load(); }

    // The processor must be declared before the page: the page is constructed from it, and members
    // are destroyed in reverse order, so the page goes while its processor still exists.
    TavroLuneProcessor processor;
    MonitorPanel page { processor };
};

// Within a small rounding of the blend the renderer makes.
::testing::AssertionResult near (juce::Colour actual, juce::Colour expected)
{
    // Allows a difference of up to 3 in each of the four channels. Colours drawn without blending
    // are compared exactly instead.
    const auto close = [] (int a, int b) { return std::abs (a - b) <= 3; };
    if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
        && close (actual.getBlue(), expected.getBlue()) && close (actual.getAlpha(), expected.getAlpha()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
}

// Gives the opaque colour expected where a translucent one is painted over the plot's surface,
// since the image holds only the blended result.
juce::Colour onSurface (juce::Colour c)
{
    return Palette::surface.overlaidWith (c);
}

// Page 960 x 610: tracks area (12, 48, 936, 454); one track's plot (13, 52, 934, 446), so value
// 64 lies on row 273 and value 0 on row 497; note lane inner box (13, 511, 934, 86), bars between
// y 531 and 589.
constexpr int plotLeft = 13, plotRight = 947;
// `plotRight` is one past the last plot column (13 + 934 = 947), so the tests read the right edge
// at `plotRight - 1`.
constexpr int row64 = 273, row0 = 497;

} // namespace

// The 600 records must come out complete and in order although the storage ends inside the first
// batch: from index 16300 of 16384 only 84 slots remain, so the first 256 records split into 84
// and 172.
TEST (MonitorPanel, DrainsInBatchesOf256AcrossTheEndOfTheRing)
{
    Monitor m;

    // Start the indexes near the end of the storage, so the batches wrap round.
    for (int i = 0; i < 16300; ++i)
        pushRecord (m.processor, {});
    // Moves the read index past the filler without handing it to the page, so the ring is empty
    // again with both indexes at 16300.
    m.processor.monitorFifo.finishedRead (16300);

    m.page.drainBus(); // an empty ring: nothing happens
    EXPECT_TRUE (m.page.getTraces().empty());

    History expected;
    for (int i = 0; i < 600; ++i)
    {
        // The time is the running index and so differs for each record. A lost, repeated or
        // swapped record then breaks the comparison even though the values repeat every 128.
        m.push (record (MonitorEvent::controllerIn, 7, i % 128, i));
        expected.emplace_back (i, i % 128);
    }

    // A single pass reads at most 256 records and returns how many it took: 256 + 256 + 88 = 600,
    // and then 0 for an empty ring.
    EXPECT_EQ (m.page.drainPass(), 256);
    EXPECT_EQ (m.page.drainPass(), 256);
    EXPECT_EQ (m.page.drainPass(), 88);
    EXPECT_EQ (m.page.drainPass(), 0);

    // The size is asserted first because `at (7)` throws when the controller has no trace.
    ASSERT_EQ (m.page.getTraces().size(), 1u);
    EXPECT_EQ (historyOf (m.page.getTraces().at (7).incoming), expected);
    EXPECT_TRUE (m.page.getTraces().at (7).outgoing.empty());
    EXPECT_EQ (m.processor.monitorFifo.getNumReady(), 0);
    // JUCE's AbstractFifo keeps one slot unused to tell full from empty, so an empty ring of 16384
    // slots reports 16383 free.
    EXPECT_EQ (m.processor.monitorFifo.getFreeSpace(), 16383);
}

// A note-off is matched on both note number and channel, searching from the newest span back. A
// span that is still open has the end -1.
TEST (MonitorPanel, RecordsGoToTheirHistoriesAndNoteOffsCloseTheNewestOpenSpan)
{
    using K = MonitorEvent::Kind;
    using Span = std::tuple<int64_t, int64_t, int, int>; // start, end, note, channel
    struct Case
    {
        const char* what;
        std::vector<MonitorEvent> records;
        std::vector<Span> spans;
    };
    const Case cases[] = {
        { "a second note-off is ignored",
          { record (K::noteOn, 60, 100, 10), record (K::noteOff, 60, 0, 20), record (K::noteOff, 60, 0, 30) },
          { { 10, 20, 60, 1 } } },
        { "overlapping notes: the first note-off closes the newer span",
          { record (K::noteOn, 60, 100, 10), record (K::noteOn, 60, 90, 15), record (K::noteOff, 60, 0, 20) },
          { { 10, -1, 60, 1 }, { 15, 20, 60, 1 } } },
        { "another channel's note-off leaves the span open",
          { record (K::noteOn, 60, 100, 10, 1), record (K::noteOff, 60, 0, 20, 2), record (K::noteOff, 61, 0, 25, 1) },
          { { 10, -1, 60, 1 } } },
        { "a note-off without a span, and a record of no kind, are ignored",
          { record (K::noteOff, 64, 0, 5), record ((K) 9, 64, 1, 6), record (K::noteOn, 64, 1, 7, 16) },
          { { 7, -1, 64, 16 } } },
    };

    // Each case gets its own Monitor, because open spans left by one case could otherwise be
    // closed by the next one's note-offs.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Monitor m;
        for (const auto& r : c.records)
            m.push (r);
        m.page.drainBus();

        std::vector<Span> spans;
        for (const auto& s : m.page.getNotes())
            spans.emplace_back (s.start, s.end, s.note, s.channel);
        EXPECT_EQ (spans, c.spans);
        // Note records must not create a trace, not even an empty one, as an entry in the map
        // would count as a controller with history.
        EXPECT_TRUE (m.page.getTraces().empty());
    }

    // Traces are keyed by number alone: the two records for 128 differ in channel and direction
    // but share one trace, with incoming and outgoing kept apart. Three records therefore give two
    // traces. 128 is the number used for pitch bend, one past the last MIDI controller.
    Monitor m;
    m.push (record (K::controllerIn, 128, 64, 1));
    m.push (record (K::controllerOut, 128, 70, 2));
    m.push (record (K::controllerOut, 1, 5, 3));
    m.page.drainBus();
    ASSERT_EQ (m.page.getTraces().size(), 2u);
    EXPECT_EQ (historyOf (m.page.getTraces().at (128).incoming), (History { { 1, 64 } }));
    EXPECT_EQ (historyOf (m.page.getTraces().at (128).outgoing), (History { { 2, 70 } }));
    EXPECT_EQ (historyOf (m.page.getTraces().at (1).outgoing), (History { { 3, 5 } }));
}

TEST (MonitorPanel, PruningKeepsTheLastLevelBeforeTheCutoff)
{
    // Window 5 s at 48000 Hz: the cutoff lies 6.25 s before now.
    Monitor m;
    // The clock stands still during this test, so the one saved value serves both the pushed times
    // and the expected ones.
    const auto now = m.now();
    using K = MonitorEvent::Kind;
    for (const auto& r : { record (K::controllerOut, 1, 10, now - 8 * second), record (K::controllerOut, 1, 20, now - 7 * second),
                           record (K::controllerOut, 1, 30, now - 2 * second),
                           record (K::controllerIn, 1, 40, now - 9 * second), // alone and old: kept
                           record (K::controllerIn, 2, 50, now - 300001), record (K::controllerIn, 2, 51, now - 300000),
                           // closed before the cutoff: gone; started before it but closed after: kept
                           record (K::noteOn, 60, 100, now - 9 * second), record (K::noteOff, 60, 0, now - 7 * second),
                           record (K::noteOn, 61, 100, now - 9 * second), record (K::noteOff, 61, 0, now - 6 * second),
                           // held longer than 1.25 windows: leaves while held
                           record (K::noteOn, 62, 100, now - 7 * second) })
        m.push (r);
    // Draining only appends; old entries leave in `pruneHistory`. The two calls are separate, so
    // the order here matters: pruning first would find nothing to remove.
    m.page.drainBus();
    m.page.pruneHistory();

    // This is a reference to the page's live map, so the check on controller 3 at the end sees
    // records drained after this line.
    const auto& traces = m.page.getTraces();
    // Of the two entries before the cutoff, the one 7 s old survives since it gives the level at
    // which the line enters the plot. The one 8 s old is no longer needed.
    EXPECT_EQ (historyOf (traces.at (1).outgoing), (History { { now - 7 * second, 20 }, { now - 2 * second, 30 } }));
    EXPECT_EQ (historyOf (traces.at (1).incoming), (History { { now - 9 * second, 40 } }));
    // The cutoff is 1.25 * 5 * 48000 = 300000 samples back. An entry exactly on it does not count
    // as before it, so the one a single sample older is still the last level before the cutoff and
    // stays.
    EXPECT_EQ (historyOf (traces.at (2).incoming), (History { { now - 300001, 50 }, { now - 300000, 51 } }));
    ASSERT_EQ (m.page.getNotes().size(), 1u);
    EXPECT_EQ (m.page.getNotes()[0].note, 61);

    // The held note's late note-off finds no span.
    m.push (record (K::noteOff, 62, 0, now));
    m.page.drainBus();
    ASSERT_EQ (m.page.getNotes().size(), 1u);
    // The remaining span is note 61, whose end must be untouched by the note-off for 62.
    EXPECT_EQ (m.page.getNotes()[0].end, now - 6 * second);

    // A longer window keeps more.
    findChild<juce::Slider> (m.page)->setValue (8.0, juce::sendNotificationSync);
    m.push (record (K::controllerIn, 3, 1, now - 9 * second));
    m.push (record (K::controllerIn, 3, 2, now - 8 * second));
    m.page.drainBus();
    m.page.pruneHistory();
    // At 8 s the cutoff moves to 1.25 * 8 = 10 s back, so both entries lie inside it. With the 5 s
    // window the one 9 s old would have gone, leaving only the later one as the last level.
    EXPECT_EQ (traces.at (3).incoming.size(), 2u);
}

TEST (MonitorPanel, ControlsAreLaidOutInTheirRow)
{
    Monitor m;
    for (auto [w, h] : { std::pair { 960, 610 }, std::pair { 760, 474 } })
    {
        // The freeze button is anchored to the right edge, so its x is 852 at width 960 and 652 at
        // width 760, while the other controls keep their places.
        m.page.setSize (w, h);
        EXPECT_EQ (findChild<juce::Label> (m.page)->getBounds(), juce::Rectangle<int> (12, 12, 78, 30));
        EXPECT_EQ (findChild<juce::Slider> (m.page)->getBounds(), juce::Rectangle<int> (90, 12, 250, 30));
        EXPECT_EQ (findChild<juce::ComboBox> (m.page)->getBounds(), juce::Rectangle<int> (390, 15, 64, 24));
        EXPECT_EQ (findChild<juce::TextButton> (m.page)->getBounds(), juce::Rectangle<int> (w - 12 - 96, 15, 96, 24));
    }

    auto* slider = findChild<juce::Slider> (m.page);
    // The 5 s default matters beyond this test: the cutoffs and pixel columns expected elsewhere
    // are worked out from it.
    EXPECT_EQ (slider->getValue(), 5.0);
    EXPECT_EQ (slider->getMinimum(), 1.0);
    EXPECT_EQ (slider->getMaximum(), 30.0);
    EXPECT_EQ (slider->getInterval(), 0.5);
    auto* slots = findChild<juce::ComboBox> (m.page);
    EXPECT_EQ (slots->getNumItems(), 16);
    // Item ids start at 1 because JUCE uses id 0 for no selection, so an id is always the slot
    // index plus one.
    EXPECT_EQ (slots->getSelectedId(), 1);
}

TEST (MonitorPanel, ChoosingAnotherSlotEmptiesThePlotAtOnce)
{
    Monitor m;
    m.lane (0, 1);
    // The reference picture is taken with the lane already on, so its track box and caption match
    // the later pictures and only plotted data can make a difference.
    const auto empty = m.paint();

    m.push (record (MonitorEvent::controllerOut, 1, 64, m.now() - second));
    m.push (record (MonitorEvent::noteOn, 60, 100, m.now() - second));
    m.page.drainBus();
    // Shows that the two records do change the picture; without this the equality check after the
    // slot change would prove little.
    EXPECT_FALSE (tvr::test::samePixels (m.paint(), empty));

    findChild<juce::ComboBox> (m.page)->setSelectedId (3, juce::sendNotificationSync);
    // Id 3 is slot index 2. The synchronous notification means the slot, the histories and the
    // picture can all be checked at once, without running the message loop.
    EXPECT_EQ (m.processor.monitoredSlot.load(), 2);
    EXPECT_TRUE (m.page.getTraces().empty());
    EXPECT_TRUE (m.page.getNotes().empty());
    // Below the control row, whose slot box now reads "3".
    const juce::Rectangle<int> plot (0, 48, 960, 562);
    EXPECT_TRUE (tvr::test::samePixels (m.paint().getClippedImage (plot), empty.getClippedImage (plot)));

    // A page made later shows the slot being monitored.
    MonitorPanel other (m.processor);
    EXPECT_EQ (findChild<juce::ComboBox> (other)->getSelectedId(), 3);
}

// A stopped transport with "playback_only" on: the MIDI passes through undelayed, so each owned
// controller is recorded coming in and going out at the same time.
struct StoppedTransport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        // Only the playing flag is set; tempo, time and the other optional fields stay absent.
        PositionInfo info;
        info.setIsPlaying (false);
        return info;
    }
};

TEST (MonitorPanel, AFreezeLongerThanTheRingHoldsReadsWhatFittedOnRelease)
{
    // Declared before the Monitor so that it outlives the processor, which holds only a plain
    // pointer to it.
    StoppedTransport transport;
    Monitor m;
    m.processor.setPlayHead (&transport);
    m.processor.setRateAndBufferSizeDetails (rate, 512);
    m.processor.prepareToPlay (rate, 512);
    m.lane (0, 1);
    m.page.setVisible (true);
    ASSERT_TRUE (m.processor.monitorActive.load());

    m.clickFreeze();
    EXPECT_EQ (findChild<juce::TextButton> (m.page)->getButtonText(), "Frozen");
    // Taken before any block is played, so the later check can show that the processor's clock
    // keeps counting while the page is frozen and the ring is full.
    const auto frozenAt = m.now();

    // 7.5 s of 24 controllers a block: 33792 records, twice what the ring holds.
    std::vector<int64_t> times;
    juce::AudioBuffer<float> audio (2, 512);
    for (int block = 0; block < 704; ++block)
    {
        juce::MidiBuffer midi;
        for (int k = 0; k < 24; ++k)
        {
            // The value is the event's index modulo 128, read before the time is appended. Offsets
            // run to 23 * 21 = 483, inside the 512-sample block, and the time is noted before
            // `processBlock` moves the clock on.
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, (int) (times.size() % 128)), k * 21);
            times.push_back (m.now() + k * 21);
        }
        m.processor.processBlock (audio, midi);
    }
    // A full ring drops new records and keeps the old ones, so it holds the first 16383 of the
    // 33792, not the latest.
    EXPECT_EQ (m.processor.monitorFifo.getNumReady(), 16383);

    // Frozen, the page's ticks do nothing: the ring stays full, the history empty.
    ASSERT_TRUE (tvr::test::letTimerPeriodsPass (200));
    // 200 ms leaves room for several of the page's ticks, so an unfrozen page would have emptied
    // the ring by now.
    EXPECT_EQ (m.processor.monitorFifo.getNumReady(), 16383);
    EXPECT_TRUE (m.page.getTraces().empty());
    EXPECT_EQ (m.now(), frozenAt + 704 * 512);

    m.clickFreeze();
    EXPECT_EQ (findChild<juce::TextButton> (m.page)->getButtonText(), "Freeze");
    ASSERT_TRUE (runMessagesUntil ([&] { return ! m.page.getTraces().empty(); }));
    // The wait's condition is tested only between messages, and the page's tick runs on this same
    // thread. An empty ring at this point therefore shows that one tick reads the whole backlog,
    // 63 batches of 256 and one of 255.
    EXPECT_EQ (m.processor.monitorFifo.getNumReady(), 0);

    // What fitted, in ring order: each block's 24 incoming records, then its 24 outgoing ones.
    History fittedIn, fittedOut;
    // Rebuilds what the ring accepted: 16383 = 341 * 48 + 15, so 341 whole blocks and then 15
    // incoming records of the next. That gives 341 * 24 + 15 = 8199 incoming and 8184 outgoing
    // entries.
    for (size_t block = 0, taken = 0; taken < 16383; ++block)
        for (size_t k = 0; k < 48 && taken < 16383; ++k, ++taken)
        {
            // `k % 24` maps both halves of a block onto the same 24 events: k = 30 is the outgoing
            // record of the block's event 6.
            const auto i = block * 24 + k % 24;
            (k < 24 ? fittedIn : fittedOut).emplace_back (times[i], (int) (i % 128));
        }

    // Pruned against the live clock, but for the last level before the cutoff.
    const auto cutoff = m.now() - 300000;
    // An independent version of the page's pruning rule: it skips an entry as long as the
    // following one is also before the cutoff. The `first + 1` test leaves an empty or one-entry
    // history as it is.
    const auto pruned = [cutoff] (History h)
    {
        size_t first = 0;
        while (first + 1 < h.size() && h[first + 1].first < cutoff)
            ++first;
        return History (h.begin() + (long) first, h.end());
    };
    const auto& trace = m.page.getTraces().at (1);
    EXPECT_EQ (fittedIn.size(), 8199u);
    EXPECT_EQ (historyOf (trace.incoming), pruned (fittedIn));
    EXPECT_EQ (historyOf (trace.outgoing), pruned (fittedOut));
    // Guards against a cutoff that trims nothing or everything. Counted from the freeze, the clock
    // stands at 360448 and the cutoff at 60448; block 118 starts at 60416, so its event at 60437
    // is the kept level and the one at 60458 is the first inside.
    EXPECT_LT (trace.incoming.front().first, cutoff);
    EXPECT_GE (trace.incoming[1].first, cutoff);

    m.processor.setPlayHead (nullptr);
}

TEST (MonitorPanel, TheFeedRunsOnlyWhileTheMonitorTabIsShown)
{
    TavroLuneProcessor processor;
    processor.monitorSampleRate = rate;
    // `createEditor` hands over ownership. Being declared after the processor, the editor is also
    // destroyed first if the test leaves early, as JUCE requires.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* tabs = findChild<juce::TabbedComponent> (*editor);
    // The cast gives null if tab 3 holds some other component, which the assertion below turns
    // into a clear failure.
    auto* page = dynamic_cast<MonitorPanel*> (tabs->getTabContentComponent (3));
    ASSERT_NE (page, nullptr);
    EXPECT_FALSE (processor.monitorActive.load()) << "the editor opens on Notes";

    tabs->setCurrentTabIndex (3);
    EXPECT_TRUE (processor.monitorActive.load());
    pushRecord (processor, record (MonitorEvent::controllerIn, 1, 10, 0));
    ASSERT_TRUE (runMessagesUntil ([&] { return page->getTraces().size() == 1; }));

    tabs->setCurrentTabIndex (0);
    EXPECT_FALSE (processor.monitorActive.load());
    // `pushRecord` does not look at `monitorActive`, so this record enters the ring although the
    // feed is off. It stays there as evidence of whether the hidden page still reads.
    pushRecord (processor, record (MonitorEvent::controllerIn, 2, 20, 0));
    ASSERT_TRUE (tvr::test::letTimerPeriodsPass (200));
    EXPECT_EQ (processor.monitorFifo.getNumReady(), 1) << "no timer while hidden";
    EXPECT_EQ (page->getTraces().size(), 1u);

    // Shown again: the old history is still there, and the record left waiting is read.
    tabs->setCurrentTabIndex (3);
    EXPECT_TRUE (processor.monitorActive.load());
    ASSERT_TRUE (runMessagesUntil ([&] { return page->getTraces().size() == 2; }));

    // The editor is destroyed here by hand because the flag belongs to the processor and has to be
    // read while that is still alive.
    editor.reset();
    EXPECT_FALSE (processor.monitorActive.load()) << "closing the editor switches the feed off";
}

// Lanes come first in lane order, then the phrase controller, then its followers. A number already
// listed keeps its first caption, so a lane's controller never gains a "(Phrase)" or follower
// suffix. Controllers without a name in JUCE, such as 3 and 20, show just "CC" and the number.
TEST (MonitorPanel, TrackListTakesLanesThenThePhraseControllersEachNumberOnce)
{
    // "CC ", the number, a middle dot between two spaces each side, and the framework's name.
    const auto named = [] (int n) { return "CC " + juce::String (n) + juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  ")) + juce::MidiMessage::getControllerName (n); };
    const auto modWheel = named (1);
    struct Case
    {
        const char* what;
        // Parameter identifiers with the plain values to store. Anything not named keeps the
        // Monitor's starting value, so the unset followers stay at 128, meaning off.
        std::vector<std::pair<const char*, float>> raw;
        std::vector<std::pair<int, juce::String>> tracks;
    };
    const Case cases[] = {
        { "nothing on", {}, {} },
        { "lane 1 on controller 1", { { "lane0_on", 1 }, { "lane0_cc", 1 } }, { { 1, modWheel } } },
        { "two lanes and the phrase on controller 11",
          { { "lane0_on", 1 }, { "lane0_cc", 11 }, { "lane1_on", 1 }, { "lane1_cc", 11 }, { "phrase_on", 1 }, { "phrase_cc", 11 } },
          { { 11, named (11) } } },
        { "a lane on pitch bend", { { "lane2_on", 1 }, { "lane2_cc", 128 } }, { { 128, "Pitch bend" } } },
        { "the phrase with both followers, one of them a lane's too",
          { { "lane3_on", 1 }, { "lane3_cc", 3 }, { "phrase_on", 1 }, { "phrase_cc", 1 }, { "phrase_depth_cc", 3 },
            { "phrase_rate_cc", 127 } },
          { { 3, "CC 3" }, { 1, modWheel + "  (Phrase)" }, { 127, named (127) + "  (Vib rate)" } } },
        { "followers at 128 are off; a switched-off phrase adds nothing",
          { { "phrase_on", 1 }, { "phrase_cc", 20 }, { "lane4_cc", 5 } }, { { 20, "CC 20  (Phrase)" } } },
        { "phrase controllers without the phrase", { { "phrase_cc", 20 }, { "phrase_depth_cc", 21 } }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Raw values persist in a processor, so a shared one would carry lanes from one case into
        // the next.
        Monitor m;
        for (const auto& [id, value] : c.raw)
            setRaw (m.processor, id, value);

        std::vector<std::pair<int, juce::String>> tracks;
        for (const auto& t : m.page.buildTrackList())
            tracks.emplace_back (t.number, t.caption);
        EXPECT_EQ (tracks, c.tracks);
    }
}

TEST (MonitorPanel, OneTrackTakesTheWholeAreaAndTenthTrackReusesTheFirstColour)
{
    Monitor m;
    m.lane (0, 1);
    m.push (record (MonitorEvent::controllerOut, 1, 64, m.now() - 2 * second));
    m.page.drainBus();

    auto image = m.paint();
    EXPECT_EQ (image.getPixelAt (25, 63), Palette::trackColours[0]) << "swatch";
    // Column 480 is 2.5 s ago, earlier than the single entry at 2 s. It is lit because the first
    // known level is extended back to the left edge.
    EXPECT_EQ (image.getPixelAt (480, row64), Palette::trackColours[0]) << "the outgoing line";
    EXPECT_EQ (image.getPixelAt (480, 496), Palette::surface) << "the box reaches the tracks area's foot";
    EXPECT_EQ (image.getPixelAt (480, 500), Palette::pageBackground);

    // Eight lanes and the phrase controller with a depth follower: rows of 454 / 10 = 45.
    for (int lane = 0; lane < 8; ++lane)
        m.lane (lane, 20 + lane);
    // The loop has moved lane 1 from controller 1 to 20, so the phrase can take 1 as a track of
    // its own: 8 lanes + phrase + depth follower = 10.
    setRaw (m.processor, "phrase_on", 1.0f);
    setRaw (m.processor, "phrase_cc", 1.0f);
    setRaw (m.processor, "phrase_depth_cc", 2.0f);
    ASSERT_EQ (m.page.buildTrackList().size(), 10u);

    image = m.paint();
    // The swatch sits 15 pixels below the top of its row: y 63 for the first track and 48 + 9 * 45
    // + 15 = 468 for the tenth. With nine colours, track index 9 wraps round to colour 0.
    for (int track = 0; track < 10; ++track)
        EXPECT_EQ (image.getPixelAt (25, 48 + track * 45 + 15), Palette::trackColours[(size_t) (track % 9)]) << track;
}

TEST (MonitorPanel, StepLinesCarryTheLevelInFromTheLeftAndRunToTheRightEdge)
{
    const int64_t span = 5 * second;
    struct Case
    {
        const char* what;
        History history;                        // times relative to now
        std::vector<std::pair<int, int>> lit;   // pixels in the track colour
        std::vector<std::pair<int, int>> unlit; // pixels on the bare surface
    };
    // A step at half the span falls on column 480, where row 400 lies between value 64 (273) and
    // value 0 (497), so a lit pixel there proves the vertical joint. In the last case the joint is
    // on the last column instead, and the level stays at 0 right up to it.
    const Case cases[] = {
        { "only entry before the window: a flat line across", { { -2 * span, 64 } },
          { { plotLeft + 1, row64 }, { 480, row64 }, { plotRight - 1, row64 } }, { { 480, row0 } } },
        { "first entry inside the window: starts at the left edge at its level", { { -span / 2, 64 } },
          { { plotLeft + 1, row64 }, { plotRight - 1, row64 } }, {} },
        { "a level before the window, then a step in the middle", { { -span - 1, 0 }, { -span / 2, 64 } },
          { { 100, row0 }, { 900, row64 }, { 480, 400 } }, { { 100, row64 }, { 900, row0 } } },
        { "a value stamped after now lands on the right edge", { { -span - 1, 0 }, { second, 64 } },
          { { 900, row0 }, { plotRight - 1, 400 } }, { { 900, row64 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Monitor m;
        m.lane (0, 1);
        for (const auto& [time, value] : c.history)
            m.push (record (MonitorEvent::controllerOut, 1, value, m.now() + time));
        // `pruneHistory` is deliberately left out of the path, so the entry two spans old reaches
        // the painting code whatever the pruning rule says.
        m.page.drainBus();

        const auto image = m.paint();
        for (const auto& [x, y] : c.lit)
            EXPECT_TRUE (near (image.getPixelAt (x, y), Palette::trackColours[0])) << x << ", " << y;
        for (const auto& [x, y] : c.unlit)
            EXPECT_EQ (image.getPixelAt (x, y), Palette::surface) << x << ", " << y;
    }
}

TEST (MonitorPanel, NoteLaneShowsAtLeastAnOctaveOfTheVisibleNotes)
{
    // Window 5 s: span 240000 samples over 936 pixels. A note from a quarter to half the window
    // runs from x 247 to 481: its ticks cover pixels 246-247 and 480-481.
    const int64_t span = 5 * second;
    struct Note
    {
        int note;
        int64_t start, end; // relative to now; end 1 for a held note
    };
    struct Case
    {
        const char* what;
        std::vector<Note> notes;
        int barRow; // -1: no bar drawn
        bool startTick, endTick;
        // Column 360 lies well inside a bar running from 247 to 481, clear of the ticks at both
        // ends. The held note is sampled at 940 to show that its bar goes on towards the right
        // edge.
        int barX = 360;
        int low = 12; // phrase_low, its default
    };
    // The lane spans at least 12 semitones around the visible notes and shifts to stay within 0 to
    // 127. Note 60 thus sits mid-lane, while note 0 gets the range 0 to 12 and lies at the foot.
    // That case lowers `phrase_low` to 0, since the default of 12 would hide the note.
    const Case cases[] = {
        { "note 60 alone: 54 to 66, in the middle", { { 60, -span * 3 / 4, -span / 2 } }, 559, true, true },
        { "note 0: 0 to 12, at the foot", { { 0, -span * 3 / 4, -span / 2 } }, 588, true, true, 360, 0 },
        { "note 127: 115 to 127, at the top", { { 127, -span * 3 / 4, -span / 2 } }, 530, true, true },
        { "a note below phrase_low is not counted", { { 5, -span * 3 / 4, -span / 2 }, { 60, -span * 3 / 4, -span / 2 } },
          559, true, true },
        { "only notes below phrase_low: nothing", { { 11, -span * 3 / 4, -span / 2 } }, -1, false, false },
        { "held from before the window past the right edge: no ticks", { { 60, -2 * span, 1 } }, 559, false, false, 940 },
        { "closed before the window: nothing", { { 60, -3 * span, -span - 1 } }, -1, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Monitor m;
        setRaw (m.processor, "phrase_low", (float) c.low);
        for (const auto& n : c.notes)
        {
            m.push (record (MonitorEvent::noteOn, n.note, 100, m.now() + n.start));
            // A held note has the end 1, so no note-off is sent and its span stays open.
            if (n.end <= 0)
                m.push (record (MonitorEvent::noteOff, n.note, 0, m.now() + n.end));
        }
        m.page.drainBus();
        const auto image = m.paint();

        const auto bar = onSurface (Palette::lightGrey.withAlpha ((juce::uint8) 0x8c));
        // A bar 3 pixels high on a half pixel: two rows full, the ones either side half covered.
        for (int y = 531; y < 590; ++y)
        {
            // With `barRow` at -1 neither this test nor the lower bound can match for y from 531
            // on, so the branch below demands bare surface in all the rows.
            if (y == c.barRow || y == c.barRow + 1)
            {
                EXPECT_TRUE (near (image.getPixelAt (c.barX, y), bar)) << y;
            }
            else if (y < c.barRow - 1 || y > c.barRow + 2)
            {
                EXPECT_EQ (image.getPixelAt (c.barX, y), Palette::surface) << y;
            }
        }

        if (c.barRow >= 0)
        {
            // Ticks reach further up than the bar, so two rows above its first full row only a
            // tick can colour the pixel.
            const int tickRow = c.barRow - 2;
            EXPECT_EQ (image.getPixelAt (246, tickRow) == Palette::green, c.startTick);
            EXPECT_EQ (near (image.getPixelAt (480, tickRow), onSurface (Palette::noteEnd)), c.endTick);
            // The first and last plot columns must stay bare: a start or end outside the window
            // gets no tick, rather than one pushed to the edge.
            EXPECT_EQ (image.getPixelAt (13, tickRow), Palette::surface);
            EXPECT_EQ (image.getPixelAt (946, tickRow), Palette::surface);
        }
    }
}

TEST (MonitorPanel, WithoutTracksTheHintShowsAndTheNoteLaneStays)
{
    Monitor m;
    const auto image = m.paint();

    int lit = 0;
    // The band is centred on the tracks area, whose middle is row 48 + 454 / 2 = 275 and column
    // 480. Counting changed pixels avoids depending on how a font draws the text.
    for (int y = 265; y < 285; ++y)
        for (int x = 200; x < 760; ++x)
            lit += image.getPixelAt (x, y) != Palette::pageBackground ? 1 : 0;
    EXPECT_GT (lit, 200) << "the hint is written across the middle of the tracks area";
    EXPECT_EQ (image.getPixelAt (100, 150), Palette::pageBackground);
    EXPECT_EQ (image.getPixelAt (480, 560), Palette::surface);
}

TEST (MonitorPanel, FrozenThePlotZoomsButDoesNotScroll)
{
    Monitor m;
    m.push (record (MonitorEvent::noteOn, 60, 100, m.now() - 2 * second));
    m.push (record (MonitorEvent::noteOff, 60, 0, m.now() - second));
    m.page.drainBus();
    m.clickFreeze();

    // Ticks are 2 pixels wide, on row 557: 560 less the half height.
    const auto endTick = onSurface (Palette::noteEnd);
    // Ten seconds is twice the window, so a plot that followed the live clock would have lost the
    // note altogether.
    m.processor.sampleClock += 10 * second;
    auto image = m.paint();
    EXPECT_EQ (image.getPixelAt (574, 557), Palette::green);   // 13 + 3/5 of 936
    EXPECT_TRUE (near (image.getPixelAt (761, 557), endTick)); // 13 + 4/5 of 936

    findChild<juce::Slider> (m.page)->setValue (10.0, juce::sendNotificationSync);
    m.page.setSize (960, 610);
    image = m.paint();
    // Column 761 showed the note's end at 5 s and shows its start at 10 s. The colour change at
    // the same spot proves that the time axis was rescaled about the frozen moment.
    EXPECT_EQ (image.getPixelAt (761, 557), Palette::green);   // 13 + 8/10 of 936
    EXPECT_TRUE (near (image.getPixelAt (855, 557), endTick)); // 13 + 9/10 of 936

    // Released, the live clock is ten seconds on: the note has scrolled out.
    m.clickFreeze();
    image = m.paint();
    // The note now began 12 s and ended 11 s ago, outside the 10 s window, so its earlier columns
    // are bare.
    EXPECT_EQ (image.getPixelAt (761, 557), Palette::surface);
    EXPECT_EQ (image.getPixelAt (855, 557), Palette::surface);
}

TEST (MonitorPanel, SnapshotsOfALivePlot)
{
    TavroLuneProcessor processor;
    tvr::test::configureLiveMonitor (processor, rate, 512);

    auto page = std::make_unique<MonitorPanel> (processor);
    page->setVisible (true); // the feed on; the ticks are driven below
    ASSERT_TRUE (processor.monitorActive.load());
    // The message loop is not run during playback, so the page's own timer cannot fire and the
    // callback alone moves records on. Eight seconds is longer than the 5 s window, so the plot is
    // filled across its width.
    tvr::test::playPerformance (processor, 0, 8 * second, 512, [&]
    {
        page->drainBus();
        page->pruneHistory();
    });

    // Each of the six tracks has its outgoing line, those the performance plays (all but 74 and
    // 21) their incoming one too, and the slot's notes are there.
    const auto tracks = page->buildTrackList();
    // Four lanes, the phrase controller and the depth follower make six; the rate follower is not
    // set by the live configuration.
    ASSERT_EQ (tracks.size(), 6u);
    for (const auto& t : tracks)
    {
        SCOPED_TRACE (t.caption);
        // Asserted before the `at` calls below, which would throw for a track that has no trace.
        ASSERT_EQ (page->getTraces().count (t.number), 1u);
        EXPECT_EQ (page->getTraces().at (t.number).incoming.empty(), t.number == 74 || t.number == 21);
        EXPECT_FALSE (page->getTraces().at (t.number).outgoing.empty());
    }
    EXPECT_FALSE (page->getNotes().empty());

    for (auto [w, h] : { std::pair { 960, 610 }, std::pair { 760, 474 } })
    {
        page->setSize (w, h);
        juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (Palette::pageBackground);
        page->paintEntireComponent (g, true);
        const auto name = "monitor-live-" + juce::String (w) + "x" + juce::String (h);
        EXPECT_TRUE (tvr::test::writeSnapshot (image, name).existsAsFile());
    }

    // The whole window on its Monitor tab, with the same feed continuing, and the empty page->
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* tabs = findChild<juce::TabbedComponent> (*editor);
    tabs->setCurrentTabIndex (3);
    // The editor builds a page of its own with an empty history, so it is this one that must be
    // fed. The first page still exists and shares the ring, but without a running message loop it
    // cannot take any records from it.
    auto* shown = dynamic_cast<MonitorPanel*> (tabs->getTabContentComponent (3));
    // Continues at the sample where the first run stopped: 384000 is exactly 750 blocks of 512, so
    // no audio time is skipped or played twice. Six more seconds fill the new page's 5 s window.
    tvr::test::playPerformance (processor, 8 * second, 6 * second, 512, [&]
    {
        shown->drainBus();
        shown->pruneHistory();
    });
    EXPECT_TRUE (tvr::test::writeSnapshot (tvr::test::paintComponent (*editor), "monitor-editor-960x696").existsAsFile());

    // A fresh processor with no lane on, separate from the playing one, gives the picture of the
    // hint and the empty note lane.
    Monitor idle;
    EXPECT_TRUE (tvr::test::writeSnapshot (idle.paint(), "monitor-no-tracks-960x610").existsAsFile());
}
