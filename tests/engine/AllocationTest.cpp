// Its own executable: it replaces the global allocation functions to count every allocation
// made while the engines run.

#include "DensePerformance.h"
#include "HumanizerEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace
{

// Gates the counter so that test set-up, input generation and result checks stay out of the tally.
// It must be false whenever code other than the engine calls runs, or that code's allocations
// would fail the final zero check.
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };

// Counts the request before trying it, so a failed one is counted too. Failure comes back as null,
// which suits the nothrow operators directly; allocate() turns it into an exception for the
// others.
void* allocateOrNull (std::size_t size) noexcept
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    // malloc (0) may return null, which allocate() would take for exhausted memory and throw.
    // Asking for 1 byte avoids that.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocate (std::size_t size)
{
    if (void* p = allocateOrNull (size))
        return p;
    throw std::bad_alloc();
}

} // namespace

// These forms are replaced together: memory now comes from malloc, so every matching delete has to
// end in free.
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

TEST (EngineAllocation, NoAllocationOnTheEnginePathOnceTheOutputIsReserved)
{
    // The counter itself sees an allocation.
    counting = true;
    delete new int (1);
    counting = false;
    // Reads the 1 and resets the tally to 0, the starting value that the last check relies on.
    ASSERT_EQ (allocations.exchange (0), 1);

    constexpr int blockSize = 128;
    // Declared before the engines and so destroyed after them, because their lanes hold raw
    // pointers to these curves. All 16 engines share the same eight.
    std::array<tvr::BreakpointCurve, 8> curves;
    std::array<std::unique_ptr<tvr::HumanizerEngine>, 16> engines;
    std::array<juce::MidiBuffer, 16> slots;

    for (int i = 0; i < 16; ++i)
    {
        auto& e = engines[(size_t) i];
        e = std::make_unique<tvr::HumanizerEngine>();
        e->engineIndex = i;
        for (size_t k = 0; k < curves.size(); ++k)
            e->lanes[k].sharedCurve = &curves[k];
        e->sampleRate = 48000.0;
        e->reset();
        slots[(size_t) i].ensureSize (8192); // as the processor reserves at prepare time
    }

    // Two curves longer than the per-note copy, so both evaluation paths run.
    for (size_t k : { 1u, 6u })
    {
        std::vector<tvr::BreakpointCurve::Point> many;
        for (int i = 0; i < 80; ++i)
            many.push_back ({ (float) i / 79.0f, (float) (i % 7) / 6.0f, 0.2f });
        tvr::BreakpointCurve::sanitize (many);
        curves[k].points = std::move (many);
    }

    tvr::test::DensePerformance performance;
    juce::MidiBuffer input;
    input.ensureSize (8192);
    long perBlockMax = 0, events = 0;

    // 30 s: the five-second window fills, long notes, glides and phrases all run.
    for (int64_t start = 0; start < 48000 * 30; start += blockSize)
    {
        input.clear();
        // Runs while counting is off, so whatever the generator allocates is not charged to the
        // engines.
        performance.fillBlock (start, blockSize, input);

        const long before = allocations.load();
        counting = true;
        for (int i = 0; i < 16; ++i)
        {
            auto& e = *engines[(size_t) i];
            auto& slot = slots[(size_t) i];
            // Clearing keeps the storage reserved above, so each block refills it without growing.
            slot.clear();
            tvr::test::DensePerformance::configureDense (e);
            e.scheduleIncoming (input, slot);
            e.emitDue (slot, blockSize);
            // Moves on only after both calls, so scheduling and emitting work from the same block
            // start.
            e.sampleCounter += blockSize;
        }
        counting = false;
        perBlockMax = std::max (perBlockMax, allocations.load() - before);

        for (const auto& slot : slots)
            events += slot.getNumEvents();
    }

    EXPECT_EQ (allocations.load(), 0) << "largest count in one block: " << perBlockMax;
    // Guards against an empty pass: idle engines would also make no allocations.
    EXPECT_GT (events, 100000) << "the engines had plenty to do";
    EXPECT_GT (engines[3]->queueCount, 1000);
}
