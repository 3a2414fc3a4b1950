#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

// The per-user settings file, shared by every instance of the plug-in in every process: the
// known-plug-in list ("pluginList"), the user curve presets ("userCurvePresets") and what the
// plug-in list component remembers (its last scan path).
//
// Every write is a read-merge-write under a lock that excludes every other writer, in this and in
// other processes: the file is read as it is at that moment, only what the caller changed is
// changed in it, and the result is written whole (to a temporary file that then replaces it). So
// no instance's save takes back another's.
//
// The file is read only when it is a regular file of at most maxFileBytes, in the XML form, and
// only after the same pre-parse check as a project state. A file that is refused or does not
// parse is never written over: it is renamed to "<name>.damaged-<time>" beside itself, and what
// of it can still be read (every whole value, every whole entry of a list) goes into the fresh
// file.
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

    // Reads the file (and sets a damaged one aside, as above).
    explicit SettingsFile (const juce::File& file);
    ~SettingsFile() override;

    // Where the plug-in keeps it: "TavroLune.settings" in the folder "TavroLune" of the user's
    // settings location.
    static juce::File defaultLocation();

    // The settings file itself (the framework's own file member stays empty, see above).
    const juce::File& getFile() const noexcept { return file; }

    // "RecentlyCrashedPlugins.txt", beside the settings file.
    juce::File crashListFile() const;

    // Reads the file as it is now into the values held in memory.
    void read();

    // Under the lock: hands change the file's current value of key as an element (null when it is
    // missing or not XML; setting it null removes the key) and writes the file when it changed.
    // Returns the value as it now stands. A change that could not be written is kept and applied
    // again before every later change, so it is in the file once a write succeeds.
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

    // Reads the crash list (a regular file only, its first maxCrashListLines lines within
    // maxCrashListBytes) and removes it; one that is not a regular file or is longer is renamed
    // aside as a damaged one. Returns the plug-in files named in it.
    juce::StringArray takeCrashList();

protected:
    // setValue or removeValue: the changed keys go into the file as it is now.
    void propertyChanged() override;

private:
    using Edit = std::function<void (juce::XmlElement& properties)>;

    // Lock, read, the kept changes and then edit, write when anything changed, unlock; the values
    // in memory become what the file now holds.
    void update (const Edit& edit);

    // The file as it is now as a "PROPERTIES" element; a damaged one is set aside and what could be
    // salvaged from it written in its place. False when a damaged file could not be set aside.
    bool readLocked (juce::XmlElement& properties);

    void takeValues (const juce::XmlElement& properties);

    const juce::File file;
    juce::StringPairArray lastRead { false }; // the values as last read or written
    std::vector<Edit> unwritten;        // changes whose write failed, oldest first
    std::map<juce::String, juce::String> listBase; // plug-in key -> description text both hold alike
    std::set<juce::String> blacklistBase;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
