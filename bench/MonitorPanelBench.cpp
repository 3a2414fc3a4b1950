// What the Monitor page costs the message thread, which the host's own GUI shares.
//
// MonitorPaintFullHistory: one paint of the page at 960 x 696 with ten tracks and a ring's worth
// of records (16383, every one a new value) in its history, spread over the 1.25 windows that
// pruning keeps; MonitorPaintLiveFeed: the same size with the history a live performance leaves
// at the longest window, 30 s.
//
// MonitorLiveMessageThreadShare: the editor open on its Monitor tab for 10 s of wall time while
// an audio thread plays a dense performance through the processor in real time, with six tracks
// (four lanes, the phrase controller and a vibrato follower) or ten (eight lanes) on. The message thread (this one) runs JUCE's loop: the page's 33 ms
// timer (drain, prune, repaint) and the editor's 250 ms refresh. Every repaint the page asks for
// is painted at once, as a host's window would. The share is the message thread's CPU time over
// the wall time; the paint part of it is reported on its own.

#include "MonitorFeed.h"
#include "MonitorPanel.h"
#include "Palette.h"
#include "TavroLuneProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Eight lanes on their own controllers, and the phrase controller with a depth follower.
void tenTracks (TavroLuneProcessor& p)
{
    const int targets[] = { 11, 2, 74, tvr::pitchBendTarget, 3, 4, 5, 7 };
    for (int lane = 0; lane < 8; ++lane)
    {
        tvr::test::setRaw (p, TavroLuneProcessor::laneParamID (lane, "on"), 1.0f);
        tvr::test::setRaw (p, TavroLuneProcessor::laneParamID (lane, "cc"), (float) targets[lane]);
    }
    tvr::test::setRaw (p, "phrase_on", 1.0f);
    tvr::test::setRaw (p, "phrase_cc", 1.0f);
    tvr::test::setRaw (p, "phrase_depth_cc", 21.0f);
}

juce::Image paintPage (MonitorPanel& page, juce::Image& image)
{
    juce::Graphics g (image);
    g.fillAll (Palette::pageBackground);
    page.paintEntireComponent (g, true);
    return image;
}

// What was painted: tracks, history entries and note spans.
void countHistory (benchmark::State& state, const MonitorPanel& page)
{
    size_t entries = 0;
    for (const auto& [number, trace] : page.getTraces())
        entries += trace.incoming.size() + trace.outgoing.size();
    state.counters["tracks"] = (double) page.buildTrackList().size();
    state.counters["entries"] = (double) entries;
    state.counters["notes"] = (double) page.getNotes().size();
}

void MonitorPaintFullHistory (benchmark::State& state)
{
    TavroLuneProcessor processor;
    processor.monitorSampleRate = rate;
    tenTracks (processor);
    const auto tracks = MonitorPanel (processor).buildTrackList();

    // Rounds of 22 records over 6.25 s: each track's controller in and out, and a note on and off.
    const int64_t now = 100 * (int64_t) rate;
    const int64_t history = (int64_t) (5.0 * 1.25 * rate);
    const int rounds = (TavroLuneProcessor::monitorCapacity - 1) / 22;
    int written = 0;
    for (int r = 0; r < rounds; ++r)
    {
        const int64_t t = now - history + history * r / rounds;
        for (size_t k = 0; k < tracks.size(); ++k)
        {
            const auto value = (uint8_t) (64 + 60 * std::sin (0.05 * r + (double) k));
            const auto number = (uint8_t) tracks[k].number;
            written += tvr::test::pushRecord (processor, { t + 2400, MonitorEvent::controllerIn, number, value, 1 });
            written += tvr::test::pushRecord (processor, { t, MonitorEvent::controllerOut, number, (uint8_t) (127 - value), 1 });
        }
        const auto note = (uint8_t) (48 + (r * 7) % 36);
        written += tvr::test::pushRecord (processor, { t, MonitorEvent::noteOn, note, 90, 1 });
        written += tvr::test::pushRecord (processor, { t + 3000, MonitorEvent::noteOff, note, 0, 1 });
    }
    while (written < TavroLuneProcessor::monitorCapacity - 1)
        written += tvr::test::pushRecord (processor, { now, MonitorEvent::controllerOut, 11, 64, 1 });

    processor.sampleClock = now;
    MonitorPanel page (processor);
    page.setSize (960, 696);
    page.drainBus();
    page.pruneHistory();

    juce::Image image (juce::Image::ARGB, 960, 696, true, juce::SoftwareImageType());
    for (auto _ : state)
        benchmark::DoNotOptimize (paintPage (page, image));

    countHistory (state, page);
}

void MonitorPaintLiveFeed (benchmark::State& state)
{
    TavroLuneProcessor processor;
    tvr::test::configureLiveMonitor (processor, rate, blockSize);
    tenTracks (processor);

    MonitorPanel page (processor);
    page.setSize (960, 696);
    page.setVisible (true);
    for (auto* child : page.getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            slider->setValue (30.0, juce::sendNotificationSync);

    tvr::test::playPerformance (processor, 0, (int64_t) (40 * rate), blockSize, [&]
    {
        page.drainBus();
        page.pruneHistory();
    });
    page.setVisible (false);

    juce::Image image (juce::Image::ARGB, 960, 696, true, juce::SoftwareImageType());
    for (auto _ : state)
        benchmark::DoNotOptimize (paintPage (page, image));

    countHistory (state, page);
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// Marks the page dirty whenever it asks to be repainted; the loop below paints it then.
struct RepaintWatch : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return dirty = true; }
    bool invalidate (const juce::Rectangle<int>&) override { return dirty = true; }
    void releaseResources() override {}

    bool dirty = false;
};

void MonitorLiveMessageThreadShare (benchmark::State& state)
{
    TavroLuneProcessor processor;
    tvr::test::configureLiveMonitor (processor, rate, blockSize);
    if (state.range (0) == 10)
        tenTracks (processor);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    juce::TabbedComponent* tabs = nullptr;
    for (auto* child : editor->getChildren())
        if (auto* t = dynamic_cast<juce::TabbedComponent*> (child))
            tabs = t;
    tabs->setCurrentTabIndex (3);
    auto& page = *dynamic_cast<MonitorPanel*> (tabs->getTabContentComponent (3));
    auto* watch = new RepaintWatch();
    page.setCachedComponentImage (watch);

    // The audio thread: one block every 512 samples of wall time.
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        const tvr::test::DensePerformance performance;
        juce::AudioBuffer<float> buffer (2, blockSize);
        const auto period = std::chrono::duration<double> (blockSize / rate);
        auto next = std::chrono::steady_clock::now();
        for (int64_t t = 0; running.load(); t += blockSize)
        {
            juce::MidiBuffer midi;
            performance.fillBlock (t, blockSize, midi);
            processor.processBlock (buffer, midi);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    });

    juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true, juce::SoftwareImageType());
    double share = 0, paintShare = 0, paints = 0, maxPaintMs = 0;

    for (auto _ : state)
    {
        // Two seconds to fill the history, then the measured ten.
        for (const double seconds : { 2.0, 10.0 })
        {
            const auto wallStart = std::chrono::steady_clock::now();
            const auto end = wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                             std::chrono::duration<double> (seconds));
            const double cpuStart = threadCpuSeconds();
            double paintSeconds = 0;
            int painted = 0;
            maxPaintMs = 0;

            while (std::chrono::steady_clock::now() < end)
            {
                juce::dispatchNextMessageOnSystemQueue (false);
                if (watch->dirty)
                {
                    watch->dirty = false;
                    const double before = threadCpuSeconds();
                    paintPage (page, image);
                    const double took = threadCpuSeconds() - before;
                    paintSeconds += took;
                    maxPaintMs = std::max (maxPaintMs, took * 1000.0);
                    ++painted;
                }
            }

            const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
            share = (threadCpuSeconds() - cpuStart) / wall;
            paintShare = paintSeconds / wall;
            paints = painted / wall;
        }
    }

    running = false;
    audio.join();

    state.counters["share_pct"] = share * 100.0;
    state.counters["paint_share_pct"] = paintShare * 100.0;
    state.counters["paints_per_s"] = paints;
    state.counters["max_paint_ms"] = maxPaintMs;
    state.counters["tracks"] = (double) page.buildTrackList().size();
}

} // namespace

BENCHMARK (MonitorPaintFullHistory)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (MonitorPaintLiveFeed)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (MonitorLiveMessageThreadShare)->Arg (6)->Arg (10)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

int main (int argc, char** argv)
{
    // This thread is JUCE's message thread: timers, the editor and the page live on it.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
