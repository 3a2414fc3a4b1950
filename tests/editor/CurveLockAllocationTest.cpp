// Its own executable: it replaces the global allocation functions to catch any allocation made
// while a lane curve's spin lock is held. The audio thread waits on that lock, so a message-thread
// allocation under it (which may stall in the allocator) would stall every engine.

#include "CurveEditorComponent.h"
#include "HumanizePanel.h"
#include "TavroLuneProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{

// The locks watched, and the thread whose allocations count; only that thread takes them here.
std::array<std::atomic<const juce::SpinLock*>, 8> watched {};
std::atomic<std::thread::id> watchingThread {};
std::atomic<long> allocationsUnderLock { 0 };

void* allocateOrNull (std::size_t size) noexcept
{
    if (std::this_thread::get_id() == watchingThread.load (std::memory_order_relaxed))
    {
        for (const auto& slot : watched)
        {
            if (const auto* lock = slot.load (std::memory_order_relaxed))
            {
                // Free: taken and given back at once. Held: by this thread, which is allocating.
                if (lock->tryEnter())
                    lock->exit();
                else
                    allocationsUnderLock.fetch_add (1, std::memory_order_relaxed);
            }
        }
    }
    return std::malloc (size == 0 ? 1 : size);
}

void* allocate (std::size_t size)
{
    if (void* p = allocateOrNull (size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{

using Point = tvr::BreakpointCurve::Point;

// Watches the given curves' locks from this thread for the life of the object.
class WatchLocks
{
public:
    template <typename Curves>
    explicit WatchLocks (const Curves& curves)
    {
        size_t i = 0;
        for (const auto& curve : curves)
            watched[i++] = &curve.lock;
        allocationsUnderLock = 0;
        watchingThread = std::this_thread::get_id();
    }

    ~WatchLocks()
    {
        watchingThread = std::thread::id();
        for (auto& slot : watched)
            slot = nullptr;
    }
};

// A curve of many points, so that every copy of it needs memory of its own.
std::vector<Point> manyPoints()
{
    std::vector<Point> list;
    for (int i = 0; i <= 200; ++i)
        list.push_back ({ (float) i / 200.0f, 0.5f + 0.4f * std::sin ((float) i * 0.3f), 0.0f });
    return list;
}

juce::MouseEvent event (juce::Component& target, float x, float y, juce::ModifierKeys mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, { x, y }, now, clicks, false };
}

} // namespace

TEST (CurveLockAllocation, TheCounterSeesAnAllocationUnderAWatchedLock)
{
    std::array<tvr::BreakpointCurve, 1> curves;
    WatchLocks watch (curves);
    {
        const juce::SpinLock::ScopedLockType sl (curves[0].lock);
        delete new int (1);
    }
    delete new int (2);
    EXPECT_EQ (allocationsUnderLock.load(), 1);
}

TEST (CurveLockAllocation, CopiesOfACurveAllocateOnlyOutsideItsLock)
{
    std::array<tvr::BreakpointCurve, 1> curves;
    curves[0].points = manyPoints();
    WatchLocks watch (curves);

    std::vector<Point> copy;
    curves[0].copyPointsInto (copy);
    EXPECT_EQ (copy.size(), 201u);
    EXPECT_FALSE (curves[0].toString().isEmpty());
    EXPECT_EQ (allocationsUnderLock.load(), 0);
}

TEST (CurveLockAllocation, TheCurveEditorAllocatesNothingUnderTheLockWhileTheMouseEditsAndItPaints)
{
    std::array<tvr::BreakpointCurve, 1> curves;
    curves[0].points = manyPoints();
    CurveEditorComponent editor;
    editor.setSize (420, 220);
    editor.curve = &curves[0];
    const auto left = juce::ModifierKeys::leftButtonModifier;

    WatchLocks watch (curves);
    for (int i = 0; i < 20; ++i)
        editor.mouseMove (event (editor, 30.0f + 15.0f * (float) i, 100.0f, {}));
    editor.mouseDown (event (editor, 10.0f, 110.0f, left));  // the first point
    for (int i = 1; i <= 10; ++i)
        editor.mouseDrag (event (editor, 10.0f, 110.0f - 8.0f * (float) i, left));
    editor.mouseUp (event (editor, 10.0f, 30.0f, {}));
    editor.mouseDoubleClick (event (editor, 200.0f, 200.0f, {}, 2));

    juce::Image image (juce::Image::ARGB, 420, 220, true);
    juce::Graphics g (image);
    editor.paintEntireComponent (g, false);

    EXPECT_EQ (allocationsUnderLock.load(), 0);
}

TEST (CurveLockAllocation, TheNotesPageAllocatesNothingUnderTheLockWhenItMatchesPresets)
{
    TavroLuneProcessor processor;
    processor.laneCurves[2].points = manyPoints();
    HumanizePanel page (processor);
    page.setSize (960, 610);

    WatchLocks watch (processor.laneCurves);
    page.laneList.selectRow (2); // shows the lane's curve and looks for its preset
    page.refreshPresetSelection();
    EXPECT_EQ (page.matchedUserPresetIndex(), -1);
    page.presetBox.setSelectedId (3, juce::sendNotificationSync); // "Crescendo" applied
    EXPECT_EQ (allocationsUnderLock.load(), 0);
}
