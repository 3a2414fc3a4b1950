// Proves that rendering a rack allocates nothing on the audio thread or on the render workers.
// Its own executable: it replaces the global allocation functions, and (outside AddressSanitizer,
// which has its own) the C allocator too, since JUCE's containers allocate with malloc.

#include "FakeInstance.h"
#include "InstrumentRack.h"
#include "MessageThread.h"
#include "PluginFixtures.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TVR_COUNT_MALLOC 0
#else
#define TVR_COUNT_MALLOC 1
#endif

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

void noteAllocation() noexcept
{
    if (counting.load (std::memory_order_relaxed) && onRenderPath())
        allocations.fetch_add (1);
}

void* allocate (std::size_t size)
{
#if ! TVR_COUNT_MALLOC
    noteAllocation();
#endif

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

#if TVR_COUNT_MALLOC
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}
}
#endif

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using tvr::test::FakeInstance;
using tvr::test::messageThread;

namespace
{

// Renders blocks of the rack's block size on this thread as the audio thread, serially and then
// on the render pool, and expects no allocation on the render path and some sound. beforeBlock,
// if set, refills the slots' MIDI before each block (within the space they reserved).
void expectNoAllocationWhileRendering (InstrumentRack& rack, std::array<juce::MidiBuffer, 16>& midi, int blocks,
                                       const std::function<void (int)>& beforeBlock)
{
    juce::AudioBuffer<float> out (2, rack.blockSize);

    for (bool parallel : { false, true })
    {
        rack.parallelRendering = parallel;
        isAudioThread = true;
        allocations = 0;
        counting = true;

        for (int b = 0; b < blocks; ++b)
        {
            if (beforeBlock)
                beforeBlock (b);
            out.clear();
            rack.process (out, midi.data(), nullptr);
        }

        counting = false;
        isAudioThread = false;
        EXPECT_EQ (allocations.load(), 0) << (parallel ? "parallel" : "serial");
        EXPECT_GT (out.getMagnitude (0, rack.blockSize), 0.0f);
    }
}

} // namespace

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

    expectNoAllocationWhileRendering (*rack, midi, 500, {});

    messageThread().call ([&] { rack.reset(); });
}

// Real hosted VST3 instances: JUCE's hosting sets up its bus pointer vectors and event lists in
// the first blocks an instance renders, which must not be on the audio thread or a worker.
TEST (RackAllocation, RenderingHostedVst3PluginsAllocatesNothing)
{
    constexpr int block = 256;
    using Role = InstrumentRack::PluginRole;

    auto rack = messageThread().call ([] { return std::make_unique<InstrumentRack>(); });
    const juce::PluginDescription instruments[] = { tvr::test::fixture (tvr::test::synthName),
                                                    tvr::test::fixture ("Fixture Mono Synth"),
                                                    tvr::test::expressionSynth() };
    const auto gain = tvr::test::fixture ("Fixture Gain");

    std::atomic<int> loaded { 0 };
    messageThread().call ([&]
    {
        rack->prepare (48000.0, block, false);
        for (int slot = 0; slot < 16; ++slot)
        {
            auto done = [&] (const juce::String&) { ++loaded; };
            rack->loadPluginAttempt (slot, Role::instrument, instruments[slot % 3], done, 1);
            rack->loadPluginAttempt (slot, Role::insert, gain, done, 1);
        }
    });
    ASSERT_TRUE (messageThread().waitUntil ([&] { return loaded.load() == 32; }));

    std::array<juce::MidiBuffer, 16> midi;
    for (auto& m : midi)
        m.ensureSize (8192);

    expectNoAllocationWhileRendering (*rack, midi, 200, [&] (int b)
    {
        for (int slot = 0; slot < 16; ++slot)
        {
            auto& m = midi[(size_t) slot];
            m.clear();
            const int note = 48 + (b + slot) % 24;
            m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), (slot * 11) % block);
            m.addEvent (juce::MidiMessage::controllerEvent (1, 11, (b * 5) % 128), 17);
            m.addEvent (juce::MidiMessage::noteOn (1, note + 7, (juce::uint8) 90), 100);
            if (b > 0)
                m.addEvent (juce::MidiMessage::noteOff (1, 48 + (b - 1 + slot) % 24), 3);
        }
    });

    messageThread().call ([&] { rack.reset(); });
}
