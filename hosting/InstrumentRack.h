#pragma once

#include "HostWorkgroupTracker.h"
#include "RenderPool.h"
#include "SettingsFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Hosts up to 16 instrument plug-ins inside the plug-in, each optionally followed by one insert
// effect, renders them every block and mixes them into the output.
//
// Slot contents change only on the message thread and only under `lock`. The audio thread only
// ever try-locks `lock`: a busy lock means a silent block, never a wait.
class InstrumentRack : public juce::ChangeBroadcaster, private juce::ChangeListener
{
public:
    enum class PluginRole
    {
        instrument = 0,
        insert = 1
    };

    struct Slot
    {
        std::unique_ptr<juce::AudioPluginInstance> instrument; // null: the slot is empty
        std::unique_ptr<juce::AudioPluginInstance> insert;     // fed by the instrument
        juce::AudioBuffer<float> instBuffer;                   // max(2, instrument inputs, outputs) x blockSize
        juce::AudioBuffer<float> fxBuffer;                     // max(16, insert ins, outs) x blockSize
        juce::MidiBuffer midi;                                 // this block's MIDI for the slot's plug-ins
        bool instrumentTakesControlMessages = true;            // see takesControlMessages
        bool monoInstrument = false;                           // one main output channel: played on both sides
        // Note-ons the instrument was sent and not yet sent a note-off for, per channel 0..15 and
        // note: "all notes off" and "all sound off" end them one by one (see renderSlot).
        std::array<std::array<juce::uint8, 128>, 16> heldNotes {};

        // What each place's instance was last set up with; a block size of 0: not since it was
        // installed.
        struct Setup
        {
            double sampleRate = 0.0;
            int blockSize = 0;
            bool nonRealtime = false;

            bool operator== (const Setup& other) const noexcept
            {
                return sampleRate == other.sampleRate && blockSize == other.blockSize && nonRealtime == other.nonRealtime;
            }
            bool operator!= (const Setup& other) const noexcept { return ! operator== (other); }
        };
        Setup instrumentSetup, insertSetup;
        // A place whose plug-in reports other buses than its instance could be given (JUCE's
        // hosting keeps the buses it read when it made the instance, and can add or remove
        // none): the plug-in is not rendered, as it would work on channels it was not handed.
        bool instrumentBusesDiffer = false, insertBusesDiffer = false;
        std::atomic<float> targetGain { 1.0f };                // stored by the processor every block
        float lastGain = 1.0f;                                 // reached at the end of the previous block
    };

    // Peak render times since the editor last took them (exchange with 0).
    struct SlotPeaks
    {
        std::atomic<float> peakInstrumentMs { 0.0f };
        std::atomic<float> peakInsertMs { 0.0f };
    };

    static constexpr int numSlots = 16;

    // Listens to every hosted instance, in both places of every slot, for what the user changes
    // inside a plug-in (in its own editor or the generic one), so that the host hears of it.
    // JUCE's VST3 hosting turns a plug-in's beginEdit / performEdit / endEdit into a gesture
    // around parameter changes and its setDirty into a change of non-parameter state. Parameter
    // changes off the message thread are the rack's own playback (controllers the plug-in maps
    // to parameters) and are not told; neither is what the rack's own calls cause.
    class InstanceListener final : public juce::AudioProcessorListener, private juce::Timer
    {
    public:
        explicit InstanceListener (InstrumentRack& owner);
        ~InstanceListener() override;

        // Any thread, real-time safe: no lock, no allocation, no host call; the message thread
        // tells the host later.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override;
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

        // With the rack lock held, on the message thread: starts or stops listening to the
        // instance in a place (slot * 2 + role); null stops.
        void watch (int place, juce::AudioPluginInstance* instance);

        // Marks the rack's own calls into hosted instances (set-up, warm-up, a restored state):
        // what they cause is not the user's doing. The mark lasts until the message thread has
        // handled what was queued meanwhile (a plug-in's restart asked from another thread).
        class OwnCalls
        {
        public:
            explicit OwnCalls (InstanceListener& listener);
            ~OwnCalls();

        private:
            InstanceListener& listener;
            JUCE_DECLARE_NON_COPYABLE (OwnCalls)
        };

    private:
        static constexpr int numPlaces = 2 * numSlots;

        bool onMessageThread() const noexcept;
        int placeOf (const juce::AudioProcessor* instance) const noexcept; // -1: none
        void noteEdit() noexcept;
        void endOwnCalls();
        void runBusChecks(); // message thread: the places whose plug-in restarted, once no own call runs
        void timerCallback() override;

        InstrumentRack& rack;
        std::atomic<juce::Thread::ThreadID> messageThread { nullptr }; // relaxed: compared with the caller's own id
        std::atomic<int> ownCalls { 0 };
        std::atomic<bool> edited { false }; // relaxed: carries no data
        // Per place: the instance listened to (read relaxed: a place changes only while its
        // instance is not listened to), and its gestures begun and not yet ended (a plug-in that
        // never ends one keeps only its own later changes from being told, until it is replaced).
        std::array<std::atomic<const juce::AudioProcessor*>, numPlaces> watched {};
        std::array<std::atomic<int>, numPlaces> openGestures {};
        // Places whose plug-in restarted (bit = place): their buses are looked at in a message of
        // their own, or when the rack's own calls are over. Message thread only.
        std::uint32_t busChecks = 0;
        static_assert (numPlaces <= 32);

        JUCE_DECLARE_NON_COPYABLE (InstanceListener)
    };

    InstrumentRack();
    ~InstrumentRack() override;

    // Under the lock; the host may call them on a thread of its own. Off the message thread,
    // prepare takes the MessageManagerLock before the rack lock (hosted VST3 instances need the
    // message thread). A block size below 1 leaves the rack unprepared.
    void prepare (double newSampleRate, int newBlockSize, bool newNonRealtime);
    void release();

    // Audio thread: only try-locks. False when the lock was busy and nothing changed.
    bool setNonRealtime (bool newNonRealtime);

    // With the lock held and the place not empty, on the message thread or with it parked. An
    // instance whose rate, block size or offline flag differs from its last set-up, or whose
    // plug-in has changed its buses, is set up afresh (deactivated, then prepared) and gets one
    // silent warm-up block, so that the first rendered block does not allocate; an unchanged one
    // stays active and keeps its state.
    void prepareInstance (Slot& slot, PluginRole role);

    // Message thread. Installs an instance (null unloads), tells the listeners synchronously, and
    // deletes the replaced instance after the lock is left and the listeners are done with it.
    void setInstance (int slot, PluginRole role, std::unique_ptr<juce::AudioPluginInstance> instance);

    // Message thread. Creates the plug-in asynchronously and installs it; onDone gets an empty text
    // on success, the error otherwise. Never called once the rack is gone.
    void loadPluginAttempt (int slot, PluginRole role, const juce::PluginDescription& description,
                            std::function<void (const juce::String&)> onDone, int attempt);

    // Audio thread, real-time safe: renders every slot that holds an instrument and mixes them into
    // out with ramped slot and master gains. perSlotMidi points at 16 buffers.
    void process (juce::AudioBuffer<float>& out, const juce::MidiBuffer* perSlotMidi, juce::AudioPlayHead* playHead);

    // Audio thread or one render worker, real-time safe: the slot's instrument, then its insert.
    // Each note-on the instrument is sent is ended by one note-off: a note-off for a note it does
    // not sound is left out, and "all notes off" and "all sound off" become note-offs for the
    // notes it sounds on their channel. JUCE 7.0.5's VST3 hosting would hand those controllers
    // only to a plug-in that maps them, and then as parameter changes at the block's start,
    // beside the block's note events, where a plug-in's own merge may misplace them.
    void renderSlot (std::size_t slot, int numSamples, const juce::MidiBuffer& in);

    // Appends "RACK": 16 "SLOT" nodes with each hosted plug-in's description and state.
    void saveState (juce::ValueTree& state);

    // Starts asynchronous loads for the places that state names ("RACK", or the older "HOSTED");
    // places it does not name keep what they hold. Failures are silent.
    void restoreState (const juce::ValueTree& state);

    void saveInstance (juce::ValueTree& parent, const juce::Identifier& type, juce::AudioPluginInstance* instance);

    // Message thread. Whether the instance may be handed controller, pitch-bend and channel-
    // pressure messages. JUCE 7.0.5's VST3 hosting turns each of them into a parameter change
    // through the plug-in's MIDI mapping (taken from the component, else from the edit
    // controller), and for a plug-in with an edit controller but no mapping it changes the
    // plug-in's parameter 0 instead (an All Notes Off sets it to 0), whether the component is its
    // own controller or has a separate one. Such a plug-in could never receive those messages,
    // so the rack keeps them from it.
    static bool takesControlMessages (juce::AudioPluginInstance& instance);
    void restoreInstance (int slot, PluginRole role, const juce::ValueTree& node);

    std::atomic<bool> parallelRendering { true };
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    std::unique_ptr<SettingsFile> settings; // never null
    juce::CriticalSection lock; // recursive, priority inheritance
    std::array<Slot, numSlots> slots;
    std::array<SlotPeaks, numSlots> slotPeaks;
    std::atomic<float> peakRackMs { 0.0f };
    std::atomic<float> budgetMs { 0.0f };
    std::atomic<float> masterTargetGain { 1.0f };
    float masterLastGain = 1.0f;
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool prepared = false;
    bool nonRealtime = false;
    juce::SharedResourcePointer<RenderPool> pool;
    juce::SharedResourcePointer<HostWorkgroupTracker> tracker;

    // Message thread: called once for each change the user made inside hosted plug-ins (a
    // finished gesture, a setDirty, parameters the plug-in changed itself, such as a preset it
    // loaded), a few of them close together counting as one. Set by the owner.
    std::function<void()> onHostedEdit;
    InstanceListener instanceListener { *this }; // registered on every installed instance

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // Message thread (or parked), with the lock held: when the place's plug-in reports other
    // buses than it last did and than its instance has, deactivates the instance and gives it the
    // plug-in's channel counts, or marks the place when that cannot be done. True when the buses
    // differed: the instance then needs a full set-up. The first call after an install only
    // takes note of what the plug-in reports.
    bool matchOwnBuses (Slot& slot, PluginRole role);

    // Message thread, after a plug-in's restart (slot * 2 + role): sets the place up again for
    // the buses the plug-in now reports, when they changed.
    void followOwnBuses (int place);

    // One block of at most blockSize samples, with the lock held. Real-time safe.
    void renderAndMix (juce::AudioBuffer<float>& out, const juce::MidiBuffer* perSlotMidi, juce::AudioPlayHead* playHead);

    // Each slot's share of a host block longer than blockSize, cut into pieces that fit.
    std::array<juce::MidiBuffer, numSlots> pieceMidi;

    // Per place (slot * 2 + role): the channels of each audio bus, inputs then outputs, as its
    // plug-in last reported them; none until noted after an install. Message thread, under the lock.
    using BusChannels = std::array<std::vector<int>, 2>;
    std::array<std::optional<BusChannels>, 2 * numSlots> reportedBuses;

    JUCE_DECLARE_WEAK_REFERENCEABLE (InstrumentRack)
    JUCE_DECLARE_NON_COPYABLE (InstrumentRack)
};
