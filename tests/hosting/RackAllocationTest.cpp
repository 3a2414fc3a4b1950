// Proves that rendering a rack allocates nothing on the audio thread or on the render workers.
// Its own executable: it replaces the global allocation functions.

#include "FakeInstance.h"
#include "InstrumentRack.h"
#include "MessageThread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

std::atomic<bool> counting { false };
std::atomic<int> allocations { 0 };
thread_local bool isAudioThread = false;

bool onRenderPath() noexcept
{
    if (isAudioThread)
        return true;

    char name[16] = {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    return std::strcmp (name, "TVR RenderPool") == 0;
}

void* allocate (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed) && onRenderPath())
        allocations.fetch_add (1);

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using tvr::test::FakeInstance;
using tvr::test::messageThread;

TEST (RackAllocation, RenderingSixteenSlotsAllocatesNothing)
{
    constexpr int block = 256;

    auto rack = messageThread().call ([] { return std::make_unique<InstrumentRack>(); });
    messageThread().call ([&]
    {
        rack->prepare (48000.0, block, false);
        for (int slot = 0; slot < 16; ++slot)
        {
            rack->setInstance (slot, InstrumentRack::PluginRole::instrument, std::make_unique<FakeInstance> ("i", 0, 2));
            rack->setInstance (slot, InstrumentRack::PluginRole::insert, std::make_unique<FakeInstance> ("x", 2, 2));
            static_cast<FakeInstance*> (rack->slots[(size_t) slot].insert.get())->effect = [] (juce::AudioBuffer<float>& b)
            {
                b.applyGain (0.5f);
            };
        }
    });

    std::array<juce::MidiBuffer, 16> midi;
    for (auto& m : midi)
    {
        m.ensureSize (8192);
        for (int i = 0; i < 40; ++i)
            m.addEvent (juce::MidiMessage::controllerEvent (1, 7, i), i * 6);
    }

    juce::AudioBuffer<float> out (2, block);

    for (bool parallel : { false, true })
    {
        rack->parallelRendering = parallel;
        isAudioThread = true;
        allocations = 0;
        counting = true;

        for (int b = 0; b < 500; ++b)
        {
            out.clear();
            rack->process (out, midi.data(), nullptr);
        }

        counting = false;
        isAudioThread = false;
        EXPECT_EQ (allocations.load(), 0) << (parallel ? "parallel" : "serial");
        EXPECT_GT (out.getMagnitude (0, block), 0.0f);
    }

    messageThread().call ([&] { rack.reset(); });
}
