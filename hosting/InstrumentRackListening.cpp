// What the rack hears from its hosted instances.

#include "InstrumentRack.h"

#include <utility>

namespace
{

// How often the message thread looks for changes handed over from other threads.
constexpr int editPollMs = 100;

} // namespace

InstrumentRack::InstanceListener::InstanceListener (InstrumentRack& owner) : rack (owner)
{
    // The rack may be built on a host's thread; the timer then learns the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        messageThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);

    startTimer (editPollMs);
}

InstrumentRack::InstanceListener::~InstanceListener()
{
    stopTimer();
}

bool InstrumentRack::InstanceListener::onMessageThread() const noexcept
{
    // JUCE's own test takes a mutex; this one is safe on the audio thread.
    return juce::Thread::getCurrentThreadId() == messageThread.load (std::memory_order_relaxed);
}

int InstrumentRack::InstanceListener::placeOf (const juce::AudioProcessor* instance) const noexcept
{
    for (int i = 0; i < numPlaces; ++i)
        if (watched[(size_t) i].load (std::memory_order_relaxed) == instance)
            return i;
    return -1;
}

void InstrumentRack::InstanceListener::watch (int place, juce::AudioPluginInstance* instance)
{
    auto& entry = watched[(size_t) place];
    if (auto* old = const_cast<juce::AudioProcessor*> (entry.load()))
        old->removeListener (this);

    // Set before the listener is added, so that its first call finds its place.
    openGestures[(size_t) place].store (0);
    entry.store (instance);

    if (instance != nullptr)
        instance->addListener (this);
}

void InstrumentRack::InstanceListener::noteEdit() noexcept
{
    if (ownCalls.load() == 0)
        edited.store (true, std::memory_order_relaxed);
}

void InstrumentRack::InstanceListener::audioProcessorParameterChanged (juce::AudioProcessor* instance, int, float)
{
    // Off the message thread it is playback; within a gesture only the gesture's end counts.
    if (! onMessageThread())
        return;

    const int place = placeOf (instance);
    if (place < 0 || openGestures[(size_t) place].load() == 0)
        noteEdit();
}

void InstrumentRack::InstanceListener::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* instance, int)
{
    if (const int place = placeOf (instance); place >= 0)
        openGestures[(size_t) place].fetch_add (1);
}

void InstrumentRack::InstanceListener::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* instance, int)
{
    // A plug-in may end a gesture it never began; the count stays at 0 then.
    if (const int place = placeOf (instance); place >= 0)
    {
        auto& open = openGestures[(size_t) place];
        auto count = open.load();
        while (count > 0 && ! open.compare_exchange_weak (count, count - 1))
        {
        }
    }

    noteEdit();
}

void InstrumentRack::InstanceListener::audioProcessorChanged (juce::AudioProcessor* instance, const ChangeDetails& details)
{
    // A plug-in's setDirty. JUCE reports each of its restarts as a program and parameter-info
    // change, whatever the plug-in restarted for (a latency change too), so those alone do not
    // count; a preset the plug-in loads arrives as changes of its parameters' values.
    if (details.nonParameterStateChanged)
        noteEdit();

    // The end of a plug-in's restart, on the message thread, outside the instance's own locks:
    // JUCE has set the instance up again with the buses it had, whatever the plug-in now has.
    // A latency change alone is also reported from inside JUCE's set-up, where the instance must
    // not be called.
    if (! (details.programChanged || details.parameterInfoChanged) || ! onMessageThread())
        return;

    // Looked at once the plug-in's restart call has returned: the plug-in may hold locks of its own
    // while it asks, and the audio thread renders it with the rack lock held.
    if (const int place = placeOf (instance); place >= 0 && std::exchange (busChecks, busChecks | (1u << place)) == 0)
    {
        juce::WeakReference<InstrumentRack> weakRack (&rack);
        auto* const target = this;
        juce::MessageManager::callAsync ([weakRack, target]
        {
            if (weakRack.get() != nullptr)
                target->runBusChecks();
        });
    }
}

void InstrumentRack::InstanceListener::timerCallback()
{
    messageThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);

    if (edited.exchange (false, std::memory_order_relaxed) && rack.onHostedEdit)
        rack.onHostedEdit();
}

InstrumentRack::InstanceListener::OwnCalls::OwnCalls (InstanceListener& l) : listener (l)
{
    listener.ownCalls.fetch_add (1);
}

InstrumentRack::InstanceListener::OwnCalls::~OwnCalls()
{
    // Posted, so that what the calls queued for the message thread is handled while the mark
    // still holds. A rack gone by then takes its listener with it.
    juce::WeakReference<InstrumentRack> weakRack (&listener.rack);
    auto* const target = &listener;
    const bool posted = juce::MessageManager::callAsync ([weakRack, target]
    {
        if (weakRack.get() != nullptr)
            target->endOwnCalls();
    });

    if (! posted)
        listener.ownCalls.fetch_sub (1);
}

void InstrumentRack::InstanceListener::endOwnCalls()
{
    if (ownCalls.fetch_sub (1) == 1)
        runBusChecks();
}

void InstrumentRack::InstanceListener::runBusChecks()
{
    // During the rack's own calls the checks wait for their end.
    if (ownCalls.load() != 0)
        return;

    for (int place = 0; place < numPlaces; ++place)
        if ((std::exchange (busChecks, busChecks & ~(1u << place)) & (1u << place)) != 0)
            rack.followOwnBuses (place);
}
