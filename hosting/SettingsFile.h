#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// The per-user settings file, shared by every instance of the plug-in in every process: the
// known-plug-in list ("pluginList"), the user curve presets ("userCurvePresets") and what the
// plug-in list component remembers (its last scan path).
//
// Every write is a read-merge-write under a lock that excludes every other writer, in this and in
// other processes: the file is read as it is at that moment, only what the caller changed is
// changed in it, and the result is written whole (to a temporary file beside it that then
// replaces it). So no instance's save takes back another's. Nothing is ever written without that
// lock (on a file system that has no locks at all, there is none to have). A settings file that
// is a symbolic link stays one: the file it leads to is written.
//
// The file is read only when it is a regular file of at most maxFileBytes, in the XML form, and
// only after the same pre-parse check as a project state. A file that was read and refused (or is
// not a regular file) is never written over: it is renamed to "<name>.damaged-<time>" beside
// itself, and what of it can still be read (every whole value, every whole entry of a list) goes
// into the fresh file. A file that cannot be opened or read at all (permissions, too many open
// files, an I/O error) is left where it is as it is, and nothing is written over it.
//
// A change that cannot be written now (the file unread, the disk full, the lock held by another
// instance or not to be had) is kept, applied to the values in memory, and written by a retry (a
// timer on the message thread) every retryMs once it can be, or at the next change; problemText
// says why it waits. What is kept is bounded: the plug-in list's changes and each plain value's
// last change are merged into one, and at most maxUnwrittenEdits edits of an element value (a
// preset each) wait at once.
//
// As a juce::PropertiesFile it holds, in memory, the values as last read; setValue and removeValue
// change just that key in the file at once. The framework's own reading and writing of a
// properties file is never used (its file is left empty).
//
// Message thread, or a host thread constructing an instance; one call at a time per object.
class SettingsFile : public juce::PropertiesFile
{
public:
    // Far above real use: a plug-in description takes about 450 bytes as the file holds it and a
    // curve preset about 300, so even 3,000 plug-ins and 1,000 presets stay under 2 MB. Of a file
    // that is larger, the first salvageBytes are salvaged: what is written back then stays well
    // within the cap, however the text was laid out.
    static constexpr juce::int64 maxFileBytes = 8 << 20;
    static constexpr juce::int64 salvageBytes = 2 << 20;

    // Entries (plug-ins and blacklisted files) that a known-plug-in list takes from the file: the
    // framework's list compares every new entry with all it holds, so loading n entries costs n²
    // comparisons (about half a second at this many). The file keeps any beyond them as they are.
    static constexpr int maxListEntries = 4096;

    // The crash list holds one line per plug-in file being scanned when the host went down: one,
    // or a few if several scans crashed before an editor was opened.
    static constexpr int maxCrashListLines = 256;
    static constexpr juce::int64 maxCrashListBytes = 64 << 10;

    // Edits of one element value (presets saved, renamed, deleted) kept unwritten at once; a
    // further one is refused until they are written.
    static constexpr int maxUnwrittenEdits = 64;

    // How long a write waits for another instance's write to end before it leaves the change to
    // the retry; the last attempt, as the object goes, waits longer.
    static constexpr std::chrono::milliseconds lockWait { 50 };
    static constexpr std::chrono::milliseconds lastLockWait { 2000 };
    static constexpr int retryMs = 1000;

    // Reads the file (and sets a damaged one aside, as above).
    explicit SettingsFile (const juce::File& file);

    // Makes a last attempt at writing what still waits.
    ~SettingsFile() override;

    // Where the plug-in keeps it: "TavroLune.settings" in the folder "TavroLune" of the user's
    // settings location.
    static juce::File defaultLocation();

    // The settings file itself (the framework's own file member stays empty, see above).
    const juce::File& getFile() const noexcept { return file; }

    // "RecentlyCrashedPlugins.txt", beside the settings file.
    juce::File crashListFile() const;

    // Reads the file as it is now into the values held in memory (and writes what waits).
    void read();

    // Under the lock: hands change the file's current value of key as an element (null when it is
    // missing or not XML; setting it null removes the key) and writes the file when it changed.
    // Returns the value as it now stands in memory. A change that could not be written waits (see
    // above); one past maxUnwrittenEdits is not made.
    std::unique_ptr<juce::XmlElement> updateXml (const juce::String& key,
                                                 std::function<void (std::unique_ptr<juce::XmlElement>&)> change);

    // Fills list from the file's "pluginList" as last read (its first maxListEntries entries), and
    // remembers it as what this list and the file last agreed on.
    void loadPluginList (juce::KnownPluginList& list);

    // Writes into the file what changed in list since it and the file last agreed (entries added,
    // replaced or removed, files blacklisted or taken off the blacklist), leaving every other entry
    // of the file as it is; then takes into list what other instances changed meanwhile (new
    // entries only while it holds fewer than maxListEntries). So an
    // entry leaves the file only when it is removed from a list: by a scan that no longer finds
    // it, by the user, or by another instance.
    void mergePluginList (juce::KnownPluginList& list);

    // Empty while the file reads and writes as it should. Otherwise one line for the editor: the
    // file could not be read, or changes wait to be written, and why.
    juce::String problemText() const;
    bool hasUnwrittenChanges() const;

    // Marks a scan of this instance as running for as long as it lives, in this and every other
    // process: from before the framework first reads the crash list until after it last writes it,
    // the crash list belongs to that scan. An exclusive lock on "RecentlyCrashedPlugins.txt.lock";
    // closing its descriptor (also by the process ending) ends it.
    class ScanMark
    {
    public:
        explicit ScanMark (int lockedDescriptor) noexcept : fd (lockedDescriptor) {}
        ~ScanMark();

    private:
        const int fd;
        JUCE_DECLARE_NON_COPYABLE (ScanMark)
    };

    // The mark, or null with whyNot saying why: a scan of another instance is running (or an
    // editor is taking the crash list at this moment), or the lock cannot be had.
    std::unique_ptr<ScanMark> markScan (juce::String& whyNot) const;

    struct CrashList
    {
        juce::StringArray files; // the plug-in files named in it
        bool gone = true;        // false: a crash list is still there, unread (it could not be opened)
    };

    // With the mark held, so that no scan owns the crash list: reads it (a regular file only, in
    // the encodings the framework writes and reads: UTF-16 with a byte-order mark, UTF-8 with or
    // without one; its first maxCrashListLines lines within maxCrashListBytes) and removes it. One
    // that is not a regular file or is longer is renamed aside as a damaged one; one that cannot
    // be opened is left where it is.
    CrashList takeCrashList (const ScanMark&);

protected:
    // setValue or removeValue: the changed keys go into the file as it is now.
    void propertyChanged() override;

private:
    using XmlEdit = std::function<void (std::unique_ptr<juce::XmlElement>&)>;

    // What waits to be written for one key: a whole value set (or the key removed), then edits.
    struct KeyChanges
    {
        std::optional<std::optional<juce::String>> set;
        std::vector<XmlEdit> edits;
    };

    // Changes of the plug-in list, merged into one: later ones replace earlier ones per entry.
    struct ListChanges
    {
        std::map<juce::String, juce::String> put; // plug-in key -> description text
        std::set<juce::String> gone, blacklisted, unblacklisted;

        bool empty() const;
        void then (const ListChanges& later);
        void applyTo (std::unique_ptr<juce::XmlElement>& value) const;
    };

    enum class Problem
    {
        none,
        notRead,    // the file could not be opened or read
        notWritten, // writing it (or setting a damaged one aside) failed
        notLocked,  // the lock file could not be opened or locked
        lockBusy    // another instance holds the lock
    };

    // Lock, read, apply what waits, write when anything changed, unlock; the values in memory
    // become what the file now holds with what still waits applied.
    void attempt (std::chrono::milliseconds wait);
    void applyUnwritten (juce::XmlElement& properties) const;
    void takeValues (const juce::XmlElement& properties);

    struct Retry : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    };

    const juce::File file;
    juce::StringPairArray lastRead { false }; // the values as last read or written
    juce::XmlElement lastReadXml { "PROPERTIES" }; // the file as last read, for when it cannot be
    std::map<juce::String, KeyChanges> unwritten;
    ListChanges unwrittenList;
    std::map<juce::String, juce::String> listBase; // plug-in key -> description text both hold alike
    std::set<juce::String> blacklistBase;
    Problem problem = Problem::none;
    int problemError = 0;
    std::chrono::steady_clock::time_point busySince;
    Retry retry;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
