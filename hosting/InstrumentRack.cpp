#include "InstrumentRack.h"

#include "OutOfProcessScanner.h"
#include "ScanningVST3Format.h"

#include <optional>

namespace
{

constexpr int slotMidiReserve = 4096;
constexpr int warmUpNoteOffs = 128;
constexpr int insertRetryDelayMs = 1500;

std::unique_ptr<juce::AudioPluginInstance>& placeOf (InstrumentRack::Slot& slot, InstrumentRack::PluginRole role)
{
    return role == InstrumentRack::PluginRole::instrument ? slot.instrument : slot.insert;
}

InstrumentRack::Slot::Setup& setupOf (InstrumentRack::Slot& slot, InstrumentRack::PluginRole role)
{
    return role == InstrumentRack::PluginRole::instrument ? slot.instrumentSetup : slot.insertSetup;
}

} // namespace

InstrumentRack::InstrumentRack()
{
    // Made now, while only this thread knows the rack: a host may restore the state (which takes
    // weak references) on a thread other than the message thread.
    masterReference.getSharedPointer (this);

    formatManager.addFormat (new ScanningVST3Format());
    knownPlugins.setCustomScanner (createOutOfProcessScanner());

    settings = std::make_unique<SettingsFile> (SettingsFile::defaultLocation());
    settings->loadPluginList (knownPlugins);

    // Rebuilding the list queued a change message; deliver it while nobody listens, so that the
    // reload is not written straight back to the file.
    knownPlugins.dispatchPendingMessages();
    knownPlugins.addChangeListener (this);
}

InstrumentRack::~InstrumentRack()
{
    knownPlugins.removeChangeListener (this);

    {
        const juce::ScopedLock sl (lock);
        for (int place = 0; place < 2 * numSlots; ++place)
            instanceListener.watch (place, nullptr);

        for (auto& slot : slots)
        {
            if (slot.instrument != nullptr)
                slot.instrument->releaseResources();
            if (slot.insert != nullptr)
                slot.insert->releaseResources();
        }
    }

    // The members now go in reverse order: the weak-reference master first (pending callbacks find
    // the rack gone), then tracker and pool, then the slots from 15 down, each insert before its
    // instrument.
}

void InstrumentRack::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only what changed in this list goes into the file; what other instances changed comes back.
    settings->mergePluginList (knownPlugins);
}

void InstrumentRack::prepare (double newSampleRate, int newBlockSize, bool newNonRealtime)
{
    // A host may prepare on a thread of its own while the message thread installs a load: that
    // install waits for the rack lock, and the hosted VST3 instances' prepareToPlay waits for the
    // message thread. Off the message thread, park the message thread first, then take the lock.
    std::optional<juce::MessageManagerLock> guard;
    if (! juce::MessageManager::existsAndIsCurrentThread())
        guard.emplace();

    const juce::ScopedLock sl (lock);
    const InstanceListener::OwnCalls own (instanceListener);

    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    nonRealtime = newNonRealtime;
    prepared = newBlockSize > 0; // a block of no samples cannot be rendered in pieces
    budgetMs.store ((float) (newBlockSize * 1000.0 / newSampleRate), std::memory_order_relaxed);

    tracker->sampleRate.store (newSampleRate, std::memory_order_relaxed);
    tracker->blockSize.store (newBlockSize, std::memory_order_relaxed);

    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto& slot = slots[i];
        if (prepared && slot.instrument != nullptr)
            prepareInstance (slot, PluginRole::instrument);
        if (prepared && slot.insert != nullptr)
            prepareInstance (slot, PluginRole::insert);
        slot.midi.ensureSize (slotMidiReserve);
        pieceMidi[i].ensureSize (2 * slotMidiReserve);
    }
}

void InstrumentRack::release()
{
    const juce::ScopedLock sl (lock);
    prepared = false;
}

bool InstrumentRack::setNonRealtime (bool newNonRealtime)
{
    const juce::ScopedTryLock sl (lock);
    if (! sl.isLocked())
        return false;

    nonRealtime = newNonRealtime;

    for (auto& slot : slots)
    {
        if (slot.instrument != nullptr)
            slot.instrument->setNonRealtime (newNonRealtime);
        if (slot.insert != nullptr)
            slot.insert->setNonRealtime (newNonRealtime);
    }

    return true;
}

void InstrumentRack::prepareInstance (Slot& slot, PluginRole role)
{
    auto& instance = *placeOf (slot, role);
    matchOwnBuses (slot, role); // a plug-in may have changed its buses since it was last set up
    const bool busesDiffer = role == PluginRole::instrument ? slot.instrumentBusesDiffer : slot.insertBusesDiffer;
    auto& lastSetup = setupOf (slot, role);
    const Slot::Setup setup { sampleRate, blockSize, nonRealtime };
    const bool setupChanged = lastSetup != setup;

    // JUCE's VST3 hosting skips the whole set-up (setupProcessing, activation) of an instance that
    // is active at the rate and block size it is asked for, and the setter below has just made
    // them equal; the offline flag it does not compare at all. A changed set-up therefore
    // deactivates the instance first, so that prepareToPlay sets it up afresh before any block
    // of the new size reaches it. An unchanged one stays active: re-activating is heavy for some
    // plug-ins and would drop what they are playing.
    if (setupChanged && lastSetup.blockSize > 0)
        instance.releaseResources();

    instance.setNonRealtime (nonRealtime);
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
    lastSetup = setup;

    // Channel counts are only final once the instance is prepared. Inputs count for an instrument
    // too: an effect in the instrument place may have side-chain inputs beyond its outputs.
    const int ins = instance.getTotalNumInputChannels();
    const int outs = instance.getTotalNumOutputChannels();
    juce::AudioBuffer<float>* buffer = nullptr;
    int channels = 0;

    if (role == PluginRole::insert)
    {
        slot.fxBuffer.setSize (juce::jmax (16, ins, outs), blockSize);
        if (ins >= 1 && outs >= 1)
        {
            buffer = &slot.fxBuffer;
            channels = juce::jmax (ins, outs);
        }
    }
    else
    {
        slot.instBuffer.setSize (juce::jmax (2, ins, outs), blockSize);
        slot.monoInstrument = instance.getChannelCountOfBus (false, 0) == 1;
        buffer = &slot.instBuffer;
        channels = slot.instBuffer.getNumChannels();
    }

    // One silent block, so that the hosting's first-block set-up (bus pointer lists, event lists
    // grown to the note-offs' count) does not allocate while rendering. Only after a new set-up,
    // which is when the instance was activated afresh: a repeated prepare leaves its state, and
    // so what it plays next, untouched. The play head is the host's, which only the audio thread
    // may ask; rendering gives it back. Not for a plug-in whose buses its instance could not be
    // given: it is never rendered.
    if (buffer != nullptr && setupChanged && ! busesDiffer)
    {
        juce::MidiBuffer noteOffs;
        for (int note = 0; note < warmUpNoteOffs; ++note)
            noteOffs.addEvent (juce::MidiMessage::noteOff (1, note), 0);

        juce::AudioBuffer<float> block (buffer->getArrayOfWritePointers(), channels, blockSize);
        block.clear();
        instance.setPlayHead (nullptr);
        instance.processBlock (block, noteOffs);
        buffer->clear();
    }
}

void InstrumentRack::setInstance (int slotIndex, PluginRole role, std::unique_ptr<juce::AudioPluginInstance> instance)
{
    if (! juce::isPositiveAndBelow (slotIndex, numSlots))
    {
        jassertfalse;
        return;
    }

    auto& slot = slots[(size_t) slotIndex];
    std::unique_ptr<juce::AudioPluginInstance> old;

    // Asked before the lock: it may create the plug-in's controller object.
    const bool takesControl = instance == nullptr || role != PluginRole::instrument || takesControlMessages (*instance);

    {
        const juce::ScopedLock sl (lock);
        const InstanceListener::OwnCalls own (instanceListener);

        // Only while the instances cannot be rendering: JUCE tells a processor's listeners of a
        // parameter change on the thread that changed it, the audio thread too, and counts them
        // without its lock, so none may come or go meanwhile.
        instanceListener.watch (slotIndex * 2 + (int) role, instance.get());

        auto& place = placeOf (slot, role);
        old = std::move (place);
        if (old != nullptr)
            old->releaseResources();

        place = std::move (instance);
        setupOf (slot, role) = {};
        (role == PluginRole::instrument ? slot.instrumentBusesDiffer : slot.insertBusesDiffer) = false;
        reportedBuses[(size_t) (slotIndex * 2 + (int) role)].reset();

        if (place != nullptr)
        {
            if (role == PluginRole::insert)
            {
                // A refusal is ignored: the insert's own channel counts then decide whether it runs.
                auto layout = place->getBusesLayout();
                if (! layout.inputBuses.isEmpty())
                    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
                if (! layout.outputBuses.isEmpty())
                    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
                place->setBusesLayout (layout);
            }
            else
            {
                place->enableAllBuses();
                slot.instrumentTakesControlMessages = takesControl;
                slot.heldNotes = {};
            }

            matchOwnBuses (slot, role); // notes what the plug-in reports with the buses it was given

            if (prepared)
            {
                prepareInstance (slot, role);
                slot.midi.ensureSize (slotMidiReserve);
            }
        }
    }

    // The listeners drop every use of the old instance here, before it is deleted.
    sendSynchronousChangeMessage();
    old.reset();
}

void InstrumentRack::loadPluginAttempt (int slot, PluginRole role, const juce::PluginDescription& description,
                                        std::function<void (const juce::String&)> onDone, int attempt)
{
    juce::WeakReference<InstrumentRack> weakRack (this);

    auto onCreated = [weakRack, slot, role, onDone, description, attempt] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                          const juce::String& error)
    {
        auto* rack = weakRack.get();
        if (rack == nullptr)
            return; // the instance, if any, goes with the callback

        if (instance != nullptr)
        {
            // Some inserts come up without buses the first time: load them once more a little later.
            if (role == PluginRole::insert && attempt == 1 && instance->getBusCount (true) == 0
                && instance->getBusCount (false) == 0)
            {
                instance.reset();
                juce::Timer::callAfterDelay (insertRetryDelayMs, [weakRack, slot, role, description, onDone]
                {
                    if (auto* r = weakRack.get())
                        r->loadPluginAttempt (slot, role, description, onDone, 2);
                });
                return;
            }

            rack->setInstance (slot, role, std::move (instance));
            if (onDone)
                onDone (error);
            return;
        }

        if (onDone)
            onDone (error.isNotEmpty() ? error : juce::translate ("Could not create the plugin instance"));
    };

    double rate = 0.0;
    int size = 0;
    {
        const juce::ScopedLock sl (lock); // a host thread's prepare may be writing them
        rate = sampleRate;
        size = blockSize;
    }

    formatManager.createPluginInstanceAsync (description, rate, size, std::move (onCreated));
}
