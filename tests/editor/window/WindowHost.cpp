// tvr_window_host: a small VST3 host for the real-window tests. It loads a built plug-in bundle
// through JUCE's VST3 hosting, runs audio blocks through it on a thread of its own (at the pace of
// real time, with a playing transport), shows the plug-in's editor in an undecorated top-level
// window, and takes line commands on stdin. It never touches the plug-in's classes: everything goes
// through the VST3 interfaces, as in a real host.
//
//   tvr_window_host --plugin PATH.vst3 [--instances N] [--state FILE] [--midi FILE]
//                   [--rate HZ] [--block N] [--stopped] [--frames]
//
// --frames holds every editor's window in an X window of the host's own (a frame, where a window
// manager or a host's plug-in window would hold it), and closes an editor the way a host that
// destroys its windows before the plug-in's view does: the frame goes first, with the editor's
// window and the plug-in's view in it; the host restacks its other frames (so the plug-in hears of
// a window that moved), and only some 300 ms later is the editor closed.
// --state restores a saved state (what `save` writes) into every instance before it is prepared.
// --midi plays a script into every instance, one event a line, times in ms from the first block:
//     TIME on CH NOTE VEL | TIME off CH NOTE | TIME cc CH NUMBER VALUE | TIME pb CH VALUE(0..16383)
//     loop LENGTH        (the whole script repeats every LENGTH ms)
//   channels 1..16; "#" starts a comment.
//
// Once every window is on screen it prints, for instance I (from 0) at screen position X, Y:
//     window I ID X Y W H        (ID: the X window id, decimal)
//     ready
// Commands (one a line; a leading "@I " addresses instance I, else instance 0). Every command is
// answered by exactly one line: the one shown, or "error TEXT".
//     size W H                   -> ok          asks the editor for that size (the plug-in may take
//                                               another; it settles a little later; only once the
//                                               window is on screen does a size hold)
//     geometry                   -> geometry W H  the editor's current size
//     tabpos N                   -> tabpos X Y  editor-local centre of the editor's tab N (0..3),
//                                               for the editor's current width
//     param VALUE NAME...        -> ok          sets the plug-in's parameter NAME (its display name)
//                                               to the normalised VALUE
//     params                     -> params N    then N lines "param NAME = VALUE TEXT" (own ones only)
//     midi on CH NOTE VEL | midi off CH NOTE | midi cc CH NUMBER VALUE | midi pb CH VALUE
//                                -> ok          sent at the start of the next block
//     probe CH NOTE [SECONDS]    -> probe SAMPLES | probe none
//                                   waits for a silent output block, sends the note (on, and off a
//                                   block later) and counts the samples from the note-on to the
//                                   first audible output sample; "none" after SECONDS (default 20)
//                                   of audio
//     peak                       -> peak LEVEL  the largest output sample magnitude since the
//                                               last peak command (or the start)
//     transport play|stop        -> ok
//     dirty                      -> dirty N     how often the plug-in has told the host that its
//                                               state changed outside the parameters (the VST3
//                                               component handler's setDirty) since the last
//                                               dirty command (or the start)
//     save FILE | load FILE      -> ok          writes / restores the plug-in's own state (the
//                                               component state a VST3 host keeps in a project,
//                                               which is also what --state reads)
//     editor close               -> ok          closes the editor and its window; the plug-in plays on
//     editor open                -> window I ID X Y W H  a new editor in a new window, answered once
//                                               it is on screen
//     editor hide | editor show  -> ok          hides (unmaps) the window with the editor in it, or
//                                               shows it again; the editor stays, as in a host that
//                                               hides a closed plug-in window
//     remove                     -> ok          as a host deletes a track: the editor is closed, then
//                                               the plug-in released and deleted while the others
//                                               play on; the instance takes no command after it
//     xerror                     -> xerror N    makes one request fail on the host's own connection;
//                                               N: the host's own errors its handler has had so far
//                                               (a plug-in that sets a handler of its own must pass
//                                               them on)
//     quit                       -> bye         closes the windows, releases and deletes the plug-ins
// End of input counts as quit. Nothing is printed from the audio thread.
//
// Like a GTK host, the host ends (exit code 3, the error said on stderr) on an X error of any X
// connection but its own: Xlib has one error handler per process, and the plug-in's errors come to
// it from the plug-in's own connection. The host's own are ignored (those of its frames' teardown).

// The framework's X11 declarations: flushing its connection (see flushWindowSystem), the frames, the
// error handler.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
// The framework buffers a window's map and unmap requests and sends them with the next round
// trip, which a window that nothing else happens to may wait for indefinitely: a hide asked for
// by a test would then never reach the screen.
void flushWindowSystem()
{
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xFlush (display);
    }
}

::Display* hostDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

std::atomic<::Display*> ownDisplay { nullptr }; // the host's connection, once the handler is set
std::atomic<int> ownErrors { 0 };

// Any thread. The plug-in's errors end the host, as a GTK host's handler ends it.
int onXError (::Display* display, XErrorEvent* error)
{
    if (display == ownDisplay.load())
    {
        ++ownErrors;
        return 0;
    }

    char text[160] = {};
    juce::X11Symbols::getInstance()->xGetErrorText (display, error->error_code, text, (int) sizeof (text));
    std::cerr << "tvr_window_host: X error on the plug-in's connection: " << text << ", request code "
              << (int) error->request_code << ", resource 0x" << std::hex << error->resourceid << std::endl;
    std::_Exit (3);
}

// A frame: an undecorated X window of the host's own that holds one editor's window at its origin.
::Window createFrame (juce::Rectangle<int> bounds)
{
    auto* display = hostDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True; // placed where asked, by no window manager
    attributes.background_pixel = 0;
    const auto frame = x->xCreateWindow (display, root, bounds.getX(), bounds.getY(), (unsigned int) bounds.getWidth(),
                                         (unsigned int) bounds.getHeight(), 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    x->xMapRaised (display, frame);
    x->xSync (display, False);
    return frame;
}

void resizeFrame (::Window frame, int width, int height)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xResizeWindow (hostDisplay(), frame, (unsigned int) width, (unsigned int) height);
    juce::X11Symbols::getInstance()->xFlush (hostDisplay());
}

// A request on a window just destroyed, on the host's own connection; answered when it has failed.
int failOwnRequest()
{
    auto* display = hostDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    XSetWindowAttributes attributes {};
    const auto gone = x->xCreateWindow (display, x->xRootWindow (display, x->xDefaultScreen (display)), 0, 0, 1, 1, 0,
                                        CopyFromParent, InputOnly, CopyFromParent, 0, &attributes);
    x->xDestroyWindow (display, gone);
    x->xMapWindow (display, gone);
    x->xSync (display, False);
    return ownErrors.load();
}

// Destroys a frame and everything in it, then restacks the other frames, as a window manager does
// when a window goes.
void destroyFrame (::Window frame, const std::vector<::Window>& others)
{
    auto* display = hostDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    x->xDestroyWindow (display, frame);
    for (auto other : others)
        x->xMapRaised (display, other); // raises a mapped window
    x->xSync (display, False);
}

std::mutex outputMutex;

void say (const juce::String& line)
{
    const std::lock_guard<std::mutex> lock (outputMutex);
    std::cout << line << std::endl;
}

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "tvr_window_host: " << message << std::endl;
    std::_Exit (1);
}

struct Options
{
    juce::File plugin;
    juce::File state;
    juce::File midi;
    int instances = 1;
    double rate = 48000.0;
    int block = 512;
    bool playing = true;
    bool frames = false;
};

Options parseOptions (const juce::StringArray& args)
{
    Options options;

    for (int i = 0; i < args.size(); ++i)
    {
        auto next = [&] {
            if (i + 1 >= args.size())
                fail ("missing value after " + args[i]);
            return args[++i];
        };

        const auto& arg = args[i];
        if (arg == "--plugin")
            options.plugin = juce::File (next());
        else if (arg == "--state")
            options.state = juce::File (next());
        else if (arg == "--midi")
            options.midi = juce::File (next());
        else if (arg == "--instances")
            options.instances = juce::jlimit (1, 4, next().getIntValue());
        else if (arg == "--rate")
            options.rate = next().getDoubleValue();
        else if (arg == "--block")
            options.block = juce::jmax (16, next().getIntValue());
        else if (arg == "--stopped")
            options.playing = false;
        else if (arg == "--frames")
            options.frames = true;
        else
            fail ("unknown option " + arg);
    }

    if (! options.plugin.exists())
        fail ("no plug-in bundle given (--plugin PATH.vst3)");

    return options;
}

// Reads "on CH NOTE VEL", "off CH NOTE", "cc CH NUMBER VALUE", "pb CH VALUE" from words[first...].
std::optional<juce::MidiMessage> parseMidi (const juce::StringArray& words, int first)
{
    auto number = [&] (int index) { return words[first + index].getIntValue(); };
    const auto kind = words[first];
    const int channel = juce::jlimit (1, 16, number (1));

    if (kind == "on" && words.size() >= first + 4)
        return juce::MidiMessage::noteOn (channel, juce::jlimit (0, 127, number (2)), (juce::uint8) juce::jlimit (1, 127, number (3)));
    if (kind == "off" && words.size() >= first + 3)
        return juce::MidiMessage::noteOff (channel, juce::jlimit (0, 127, number (2)));
    if (kind == "cc" && words.size() >= first + 4)
        return juce::MidiMessage::controllerEvent (channel, juce::jlimit (0, 127, number (2)), juce::jlimit (0, 127, number (3)));
    if (kind == "pb" && words.size() >= first + 3)
        return juce::MidiMessage::pitchWheel (channel, juce::jlimit (0, 16383, number (2)));
    return std::nullopt;
}

struct ScriptEvent
{
    juce::int64 sample;
    juce::MidiMessage message;
};

struct MidiScript
{
    std::vector<ScriptEvent> events;  // sorted by sample
    juce::int64 loopLength = 0;       // 0: played once
};

MidiScript readScript (const juce::File& file, double rate)
{
    MidiScript script;
    if (file == juce::File())
        return script;
    if (! file.existsAsFile())
        fail ("no MIDI script " + file.getFullPathName());

    juce::StringArray lines;
    file.readLines (lines);
    for (auto line : lines)
    {
        line = line.upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty())
            continue;

        auto words = juce::StringArray::fromTokens (line, " \t", "");
        words.removeEmptyStrings();
        const auto sample = (juce::int64) std::llround (words[0].getDoubleValue() * 0.001 * rate);

        if (words[0] == "loop")
            script.loopLength = (juce::int64) std::llround (words[1].getDoubleValue() * 0.001 * rate);
        else if (auto message = parseMidi (words, 1))
            script.events.push_back ({ sample, *message });
        else
            fail ("cannot read MIDI script line: " + line);
    }

    std::stable_sort (script.events.begin(), script.events.end(),
                      [] (const auto& a, const auto& b) { return a.sample < b.sample; });
    return script;
}

// JUCE's VST3 hosting keeps a plug-in's state as XML around its component's and controller's
// streams. The files here hold the component's stream alone: the plug-in's own state, as a VST3
// host stores it in a project.
juce::MemoryBlock ownState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hosted, own;
    plugin.getStateInformation (hosted);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            own.fromBase64Encoding (component->getAllSubText());
    return own;
}

void restoreOwnState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& own)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (own.toBase64Encoding());
    juce::MemoryBlock hosted;
    juce::AudioProcessor::copyXmlToBinary (xml, hosted);
    plugin.setStateInformation (hosted.getData(), (int) hosted.getSize());
}

// The transport the plug-in sees: playing (or stopped) from sample 0 at 120 bpm.
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const auto samples = position.load();
        info.setIsPlaying (playing.load());
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature {});
        return info;
    }

    double rate = 48000.0;
    std::atomic<juce::int64> position { 0 };
    std::atomic<bool> playing { true };
};

// The top-level window (or the window in a frame): exactly the editor's size, no title bar.
class EditorWindow final : public juce::Component
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor& e) : editor (e)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == &editor)
            setSize (editor.getWidth(), editor.getHeight());
    }

    void resized() override
    {
        if (frame != 0)
            resizeFrame (frame, getWidth(), getHeight());
    }

    ::Window frame = 0; // the frame holding the window, 0 for a top-level window

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    juce::AudioProcessorEditor& editor;
};

// Counts the plug-in's setDirty calls: JUCE's VST3 hosting hands each one of the component
// handler's to its listeners as a change of state outside the parameters. They come on whatever
// thread the plug-in calls from.
struct DirtyCounter final : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++count;
    }

    std::atomic<int> count { 0 };
};

// One plug-in instance with its editor window, its MIDI inbox and its probe.
struct Instance
{
    enum ProbeState
    {
        idle,
        waitingForSilence,
        noteSent,
        finished
    };

    DirtyCounter dirty; // outlives the plug-in it listens to
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> window;
    HostPlayHead playHead;

    juce::SpinLock inboxLock;
    juce::MidiBuffer inbox;  // message thread writes, audio thread takes

    std::atomic<int> probeState { idle };
    int probeChannel = 1, probeNote = 60;
    // Set by the message thread before it stores waitingForSilence; then the audio thread's.
    juce::int64 probeLimit = 0, probeWaitStart = 0;
    // The audio thread's until it stores finished.
    juce::int64 probeStart = 0, probeResult = -1;
    bool probeOffPending = false;
    bool lastBlockSilent = true;

    std::atomic<float> peak { 0.0f };  // raised by the audio thread, taken by the peak command
    bool closing = false;              // the frame is gone, the editor is about to close
};

class Host final : private juce::Timer
{
public:
    explicit Host (Options o) : options (std::move (o)), script (readScript (options.midi, options.rate)) {}

    ~Host() override { stopTimer(); }

    void start()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, options.plugin.getFullPathName());
        if (types.isEmpty())
            fail ("no VST3 class in " + options.plugin.getFullPathName());

        juce::MemoryBlock state;
        if (options.state != juce::File() && ! options.state.loadFileAsData (state))
            fail ("cannot read " + options.state.getFullPathName());

        ownDisplay = hostDisplay();
        if (ownDisplay.load() == nullptr)
            fail ("no X display");
        juce::X11Symbols::getInstance()->xSetErrorHandler (onXError);

        for (int i = 0; i < options.instances; ++i)
        {
            auto instance = std::make_unique<Instance>();
            juce::String error;
            instance->plugin = format.createInstanceFromDescription (*types[0], options.rate, options.block, error);
            if (instance->plugin == nullptr)
                fail ("cannot create the plug-in: " + error);

            auto& plugin = *instance->plugin;
            plugin.enableAllBuses();
            if (state.getSize() > 0)
                restoreOwnState (plugin, state);
            plugin.addListener (&instance->dirty);

            instance->playHead.rate = options.rate;
            instance->playHead.playing = options.playing;
            plugin.setPlayHead (&instance->playHead);
            plugin.setRateAndBufferSizeDetails (options.rate, options.block);
            plugin.prepareToPlay (options.rate, options.block);

            if (! showEditor (*instance, (size_t) i))
                fail ("the plug-in has no editor");

            instances.push_back (std::move (instance));
        }

        audioThread = std::thread ([this] { runAudio(); });
        startTimer (10);
        announceWhenShown();
    }

    void handle (const juce::String& text)
    {
        auto words = juce::StringArray::fromTokens (text.trim(), " \t", "");
        words.removeEmptyStrings();
        if (words.isEmpty())
            return;

        size_t index = 0;
        if (words[0].startsWithChar ('@'))
        {
            index = (size_t) words[0].substring (1).getIntValue();
            words.remove (0);
            if (index >= instances.size() || words.isEmpty())
                return say ("error no instance " + juce::String ((int) index));
        }

        auto& instance = *instances[index];
        const auto command = words[0];

        if (command == "quit")
            return quit();
        if (instance.plugin == nullptr)
            return say ("error instance " + juce::String ((int) index) + " was removed");
        if (instance.closing)
            return say ("error the editor is closing");
        if ((command == "size" || command == "geometry" || command == "tabpos") && instance.editor == nullptr)
            return say ("error the editor is closed");
        if (command == "size" && words.size() == 3)
        {
            instance.editor->setSize (words[1].getIntValue(), words[2].getIntValue());
            return say ("ok");
        }
        if (command == "geometry")
            return say ("geometry " + juce::String (instance.editor->getWidth()) + " " + juce::String (instance.editor->getHeight()));
        if (command == "tabpos" && words.size() == 2)
            return tabPosition (instance, words[1].getIntValue());
        if (command == "param" && words.size() >= 3)
            return setParameter (instance, (float) words[1].getDoubleValue(), words.joinIntoString (" ", 2));
        if (command == "params")
            return listParameters (instance);
        if (command == "midi" && words.size() >= 2)
        {
            const auto message = parseMidi (words, 1);
            if (! message)
                return say ("error cannot read " + text);
            const juce::SpinLock::ScopedLockType lock (instance.inboxLock);
            instance.inbox.addEvent (*message, 0);
            return say ("ok");
        }
        if (command == "dirty")
            return say ("dirty " + juce::String (instance.dirty.count.exchange (0)));
        if (command == "peak")
            return say ("peak " + juce::String (instance.peak.exchange (0.0f), 6));
        if (command == "probe" && words.size() >= 3)
            return startProbe (instance, words);
        if (command == "transport" && words.size() == 2 && (words[1] == "play" || words[1] == "stop"))
        {
            instance.playHead.playing = words[1] == "play";
            return say ("ok");
        }
        if (command == "editor" && words.size() == 2 && words[1] == "close")
        {
            if (instance.window == nullptr || instance.window->frame == 0)
            {
                closeEditor (instance);
                return say ("ok");
            }
            return closeAfterFrame (index);
        }
        if (command == "remove")
            return remove (instance);
        if (command == "xerror")
            return say ("xerror " + juce::String (failOwnRequest()));
        if (command == "editor" && words.size() == 2 && (words[1] == "hide" || words[1] == "show"))
        {
            if (instance.window == nullptr)
                return say ("error the editor is closed");
            instance.window->setVisible (words[1] == "show");
            flushWindowSystem();
            return say ("ok");
        }
        if (command == "editor" && words.size() == 2 && words[1] == "open")
        {
            if (instance.editor != nullptr)
                return say ("error the editor is open");
            if (! showEditor (instance, index))
                return say ("error the plug-in has no editor");
            return announceWhenShown (index);
        }
        if (command == "save" && words.size() >= 2)
        {
            const auto block = ownState (*instance.plugin);
            const juce::File file (words.joinIntoString (" ", 1));
            return say (file.replaceWithData (block.getData(), block.getSize()) ? "ok" : "error cannot write " + file.getFullPathName());
        }
        if (command == "load" && words.size() >= 2)
        {
            juce::MemoryBlock block;
            const juce::File file (words.joinIntoString (" ", 1));
            if (! file.loadFileAsData (block))
                return say ("error cannot read " + file.getFullPathName());
            restoreOwnState (*instance.plugin, block);
            return say ("ok");
        }

        say ("error unknown command " + text);
    }

    void quit()
    {
        if (quitting)
            return;
        quitting = true;
        stopTimer();

        for (auto& instance : instances)
            closeEditor (*instance);

        running = false;
        if (audioThread.joinable())
            audioThread.join();

        for (auto& instance : instances)
            deletePlugin (*instance);
        instances.clear();

        say ("bye");
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

private:
    static void closeEditor (Instance& instance)
    {
        instance.window.reset();
        instance.editor.reset();
    }

    static void deletePlugin (Instance& instance)
    {
        if (instance.plugin == nullptr)
            return;
        instance.plugin->releaseResources();
        instance.plugin->removeListener (&instance.dirty);
        instance.plugin.reset();
    }

    // Destroys the instance's frame with everything in it, lets the plug-in run on a while
    // (its timers, the events of its windows' going), then closes the editor and answers.
    void closeAfterFrame (size_t index)
    {
        auto& instance = *instances[index];
        std::vector<::Window> others;
        for (auto& other : instances)
            if (other.get() != &instance && other->window != nullptr && other->window->frame != 0)
                others.push_back (other->window->frame);

        destroyFrame (instance.window->frame, others);
        instance.window->frame = 0;
        instance.closing = true;
        juce::Timer::callAfterDelay (300, [this, index]
        {
            if (quitting)
                return;
            closeEditor (*instances[index]);
            instances[index]->closing = false;
            say ("ok");
        });
    }

    // A track deleted: its editor closed (the view removed), then its plug-in deleted.
    void remove (Instance& instance)
    {
        closeEditor (instance);
        {
            const std::lock_guard<std::mutex> lock (audioMutex);
            deletePlugin (instance);
        }
        say ("ok");
    }

    // Creates the instance's editor and shows it in a window of its own (in a frame with
    // --frames), side by side with the others, far enough apart for the largest editor.
    bool showEditor (Instance& instance, size_t index)
    {
        instance.editor.reset (instance.plugin->createEditorIfNeeded());
        if (instance.editor == nullptr)
            return false;

        instance.window = std::make_unique<EditorWindow> (*instance.editor);
        const juce::Point<int> at (10 + (int) index * 2210, 10);
        if (options.frames)
        {
            instance.window->frame = createFrame (instance.window->getBounds().withPosition (at));
            instance.window->addToDesktop (0, (void*) instance.window->frame);
        }
        else
        {
            instance.window->setTopLeftPosition (at);
            instance.window->addToDesktop (0);
        }
        instance.window->setVisible (true);
        // On its first paint the framework sends a window its bounds again, as last read back
        // from the window system. Read while openbox is still taking the window (its frame not yet
        // moved into place), that is the screen's corner, where the window would go: it paints
        // now, before any event is read.
        if (auto* peer = instance.window->getPeer())
            peer->performAnyPendingRepaintsNow();
        return true;
    }

    static bool isShown (const Instance& instance)
    {
        return instance.window->getPeer() != nullptr && instance.window->isShowing();
    }

    // A window in a frame is announced as its frame, at the frame's place.
    void sayWindow (size_t i)
    {
        const auto& window = *instances[i]->window;
        auto bounds = window.getScreenBounds();
        auto id = (juce::uint64) (juce::pointer_sized_uint) window.getWindowHandle();
        if (window.frame != 0)
        {
            bounds.setPosition (10 + (int) i * 2210, 10);
            id = (juce::uint64) window.frame;
        }
        say ("window " + juce::String ((int) i) + " " + juce::String (id) + " " + juce::String (bounds.getX()) + " "
             + juce::String (bounds.getY()) + " " + juce::String (bounds.getWidth()) + " "
             + juce::String (bounds.getHeight()));
    }

    // Announces the windows once each has its X window and is on screen.
    void announceWhenShown()
    {
        for (auto& instance : instances)
            if (! isShown (*instance))
                return juce::Timer::callAfterDelay (20, [this] { announceWhenShown(); });

        for (size_t i = 0; i < instances.size(); ++i)
            sayWindow (i);
        say ("ready");
    }

    // Announces one reopened window once it is on screen (the reply to "editor open").
    void announceWhenShown (size_t i)
    {
        if (instances[i]->window == nullptr)
            return say ("error the editor was closed again");
        if (! isShown (*instances[i]))
            return juce::Timer::callAfterDelay (20, [this, i] { announceWhenShown (i); });
        sayWindow (i);
    }

    // The editor's tab bar is a framework tab bar 30 deep under the 56-pixel header, with the
    // framework's look: one laid out the same way gives the tabs' places.
    void tabPosition (Instance& instance, int tab)
    {
        const juce::StringArray names { "Phrase", "Notes", "Instrument", "Monitor" };
        if (! juce::isPositiveAndBelow (tab, names.size()))
            return say ("error no tab " + juce::String (tab));

        juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
        for (const auto& name : names)
            bar.addTab (name, juce::Colours::black, -1);
        bar.setBounds (0, 0, instance.editor->getWidth(), 30);

        const auto centre = bar.getTabButton (tab)->getBounds().getCentre();
        const int headerHeight = juce::jmin (instance.editor->getHeight(), 56);
        say ("tabpos " + juce::String (centre.x) + " " + juce::String (centre.y + headerHeight));
    }

    static bool isOwnParameter (juce::AudioProcessorParameter& parameter)
    {
        // JUCE's VST3 wrapper adds MIDI-controller proxies and the bypass beside the plug-in's own.
        return ! parameter.getName (64).startsWith ("MIDI CC");
    }

    void setParameter (Instance& instance, float value, const juce::String& name)
    {
        for (auto* parameter : instance.plugin->getParameters())
        {
            if (parameter->getName (256) == name)
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
                parameter->endChangeGesture();
                return say ("ok");
            }
        }
        say ("error no parameter " + name);
    }

    void listParameters (Instance& instance)
    {
        juce::StringArray lines;
        for (auto* parameter : instance.plugin->getParameters())
            if (isOwnParameter (*parameter))
                lines.add ("param " + parameter->getName (256) + " = " + juce::String (parameter->getValue()) + " "
                           + parameter->getCurrentValueAsText());

        const std::lock_guard<std::mutex> lock (outputMutex);
        std::cout << "params " << lines.size() << "\n";
        for (const auto& line : lines)
            std::cout << line << "\n";
        std::cout << std::flush;
    }

    void startProbe (Instance& instance, const juce::StringArray& words)
    {
        if (instance.probeState.load() != Instance::idle)
            return say ("error a probe is running");

        instance.probeChannel = juce::jlimit (1, 16, words[1].getIntValue());
        instance.probeNote = juce::jlimit (0, 127, words[2].getIntValue());
        const double seconds = words.size() > 3 ? words[3].getDoubleValue() : 20.0;
        instance.probeLimit = (juce::int64) (seconds * options.rate);
        instance.probeWaitStart = instance.playHead.position.load();
        instance.probeState = Instance::waitingForSilence;  // hands the settings to the audio thread
    }

    // Reports finished probes: the audio thread never prints.
    void timerCallback() override
    {
        for (auto& instance : instances)
        {
            if (instance->probeState.load() == Instance::finished)
            {
                say (instance->probeResult < 0 ? juce::String ("probe none") : "probe " + juce::String (instance->probeResult));
                instance->probeState = Instance::idle;
            }
        }
    }

    // Audio thread: blocks at the pace of real time; falls behind without skipping under load.
    void runAudio()
    {
        juce::AudioBuffer<float> buffer (2, options.block);
        juce::MidiBuffer midi;
        const auto blockDuration = std::chrono::duration<double> (options.block / options.rate);
        auto due = std::chrono::steady_clock::now();
        juce::int64 position = 0;

        while (running)
        {
            {
                // Held for the block: a removed instance's plug-in is deleted between blocks.
                const std::lock_guard<std::mutex> lock (audioMutex);
                for (auto& instance : instances)
                {
                    if (instance->plugin == nullptr)
                        continue;
                    buffer.setSize (juce::jmax (2, instance->plugin->getTotalNumOutputChannels()), options.block, false, false, true);
                    buffer.clear();
                    midi.clear();
                    {
                        const juce::SpinLock::ScopedLockType inboxLock (instance->inboxLock);
                        midi.addEvents (instance->inbox, 0, -1, 0);
                        instance->inbox.clear();
                    }
                    addScriptEvents (midi, position);
                    probeBeforeBlock (*instance, midi, position);

                    instance->playHead.position = position;
                    instance->plugin->processBlock (buffer, midi);

                    probeAfterBlock (*instance, buffer, position);
                }
            }

            position += options.block;
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
            std::this_thread::sleep_until (due);
        }
    }

    void addScriptEvents (juce::MidiBuffer& midi, juce::int64 blockStart) const
    {
        if (script.events.empty())
            return;

        const auto blockEnd = blockStart + options.block;
        const auto loop = script.loopLength;
        const juce::int64 firstPass = loop > 0 ? blockStart / loop : 0;
        const juce::int64 lastPass = loop > 0 ? (blockEnd - 1) / loop : 0;

        for (auto pass = firstPass; pass <= lastPass; ++pass)
            for (const auto& event : script.events)
                if (const auto at = event.sample + pass * loop; at >= blockStart && at < blockEnd && (loop == 0 || event.sample < loop))
                    midi.addEvent (event.message, (int) (at - blockStart));
    }

    void probeBeforeBlock (Instance& instance, juce::MidiBuffer& midi, juce::int64 blockStart) const
    {
        if (instance.probeOffPending)
        {
            midi.addEvent (juce::MidiMessage::noteOff (instance.probeChannel, instance.probeNote), 0);
            instance.probeOffPending = false;
        }

        if (instance.probeState.load() != Instance::waitingForSilence)
            return;

        if (instance.lastBlockSilent)
        {
            midi.addEvent (juce::MidiMessage::noteOn (instance.probeChannel, instance.probeNote, (juce::uint8) 100), 0);
            instance.probeStart = blockStart;
            instance.probeOffPending = true;
            instance.probeState = Instance::noteSent;
        }
        else if (blockStart - instance.probeWaitStart >= instance.probeLimit)
        {
            instance.probeResult = -1;
            instance.probeState = Instance::finished;
        }
    }

    void probeAfterBlock (Instance& instance, const juce::AudioBuffer<float>& buffer, juce::int64 blockStart) const
    {
        int firstSound = -1;
        for (int i = 0; i < buffer.getNumSamples() && firstSound < 0; ++i)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                if (std::abs (buffer.getSample (c, i)) > 1.0e-4f)
                    firstSound = i;

        instance.lastBlockSilent = firstSound < 0;

        float blockPeak = 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            blockPeak = juce::jmax (blockPeak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
        for (auto seen = instance.peak.load(); blockPeak > seen && ! instance.peak.compare_exchange_weak (seen, blockPeak);)
            ;

        if (instance.probeState.load() != Instance::noteSent)
            return;

        if (firstSound >= 0)
            instance.probeResult = blockStart + firstSound - instance.probeStart;
        else if (blockStart + buffer.getNumSamples() - instance.probeStart >= instance.probeLimit)
            instance.probeResult = -1;
        else
            return;

        instance.probeState = Instance::finished;
    }

    Options options;
    MidiScript script;
    std::vector<std::unique_ptr<Instance>> instances;
    std::thread audioThread;
    std::mutex audioMutex; // the audio thread's for each block; a removal deletes a plug-in under it
    std::atomic<bool> running { true };
    bool quitting = false;
};

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Host host (parseOptions (args));
    host.start();

    // Commands are read on a thread of their own and carried out on the message thread.
    std::thread ([&host] {
        std::string line;
        while (std::getline (std::cin, line))
            juce::MessageManager::callAsync ([&host, text = juce::String::fromUTF8 (line.c_str())] { host.handle (text); });
        juce::MessageManager::callAsync ([&host] { host.quit(); });
    }).detach();

    juce::MessageManager::getInstance()->runDispatchLoop();
    std::cout << std::flush;
    // The reader thread may still wait on stdin; the plug-ins are gone already.
    std::_Exit (0);
}
