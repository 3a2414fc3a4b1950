// The per-user settings file as instances meet it: damaged and hostile files (each still makes an
// instance and its editor, soon, keeping what could be read and the original beside), files that
// cannot be read or written for a while (kept as they are, the change said and written once it
// can be), crash lists in every encoding the framework writes and one a running scan owns, saves
// of several instances and processes that all stay, and the scan path's save.

#include "CurvePresets.h"
#include "SettingsFiles.h"
#include "StateBlocks.h"
#include "TavroLuneProcessor.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using tvr::test::nested;
using tvr::test::repeat;
using tvr::test::Content;
using tvr::test::content;
using tvr::test::fileText;
using tvr::test::pluginText;
using tvr::test::presetText;

namespace
{

using Names = std::set<std::string>;

juce::File settingsFile()
{
    return juce::File ("~/TavroLune/TavroLune.settings");
}

juce::File crashList()
{
    return settingsFile().getSiblingFile ("RecentlyCrashedPlugins.txt");
}

Names pluginsNamed (int first, int count)
{
    Names names;
    for (int i = first; i < first + count; ++i)
        names.insert ("/plugins/P" + std::to_string (i) + ".vst3");
    return names;
}

// What the settings file holds now: the plug-in files, the blacklisted files and the preset names.
struct Held
{
    Names plugins, blacklisted, presets;
    juce::String scanPath;
};

Held held (const juce::File& file = settingsFile())
{
    Held result;
    auto xml = juce::parseXML (file);
    if (xml == nullptr)
        return result;

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        const auto key = value->getStringAttribute ("name");
        if (key == "lastPluginScanPath_VST3")
            result.scanPath = value->getStringAttribute ("val");
        if (auto* list = value->getChildByName ("KNOWNPLUGINS"); list != nullptr && key == "pluginList")
        {
            for (auto* plugin : list->getChildWithTagNameIterator ("PLUGIN"))
                result.plugins.insert (plugin->getStringAttribute ("file").toStdString());
            for (auto* file : list->getChildWithTagNameIterator ("BLACKLISTED"))
                result.blacklisted.insert (file->getStringAttribute ("id").toStdString());
        }
        if (auto* presets = value->getChildByName ("USER_CURVE_PRESETS"); presets != nullptr && key == "userCurvePresets")
            for (auto* preset : presets->getChildWithTagNameIterator ("PRESET"))
                result.presets.insert (preset->getStringAttribute ("name").toStdString());
    }
    return result;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block;
}

bool isFifo (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}

bool existsAtAll (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0;
}

// What lies beside f under the name a refused file is set aside with; a FIFO or a link too.
juce::Array<juce::File> setAside (const juce::File& f)
{
    juce::Array<juce::File> found;
    if (auto* dir = opendir (f.getParentDirectory().getFullPathName().toRawUTF8()))
    {
        while (auto* entry = readdir (dir))
            if (juce::String (entry->d_name).startsWith (f.getFileName() + ".damaged-"))
                found.add (f.getSiblingFile (entry->d_name));
        closedir (dir);
    }
    return found;
}

// Each test gets a HOME of its own.
class SettingsFileTest : public ::testing::Test
{
protected:
    SettingsFileTest() : previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
        settingsFile().getParentDirectory().createDirectory();
    }

    ~SettingsFileTest() override { setenv ("HOME", previousHome.toRawUTF8(), 1); }

    tvr::test::TempFolder home { "tvr-settings" };
    juce::String previousHome;
};

//==============================================================================
struct DamagedFile
{
    const char* name;
    std::function<void()> write;
    Names plugins;         // what the fresh file holds afterwards
    Names presets;
    bool settingsSetAside; // the settings file was refused and lies beside
    bool crashListSetAside;
    int blacklisted;       // files blacklisted from the crash list
    size_t minPlugins = 0; // at least this many plug-ins (those given must be among them)
};

void PrintTo (const DamagedFile& c, std::ostream* os)
{
    *os << c.name;
}

void writeBytes (const juce::File& f, const std::string& bytes)
{
    f.replaceWithData (bytes.data(), bytes.size());
}

void writeSettings (const Content& c)
{
    writeBytes (settingsFile(), fileText (c));
}

const Content ordinary = content (3, { "Warm", "Bright" });

std::vector<DamagedFile> damagedFiles()
{
    return {
        { "NotUtf8", [] { writeSettings (content (2, { "Caf\xe9", "Plain" })); },
          pluginsNamed (0, 2), { "Caf\xc3\xa9", "Plain" }, true, false, 0 },
        { "CutInsideAPreset", [] {
              const auto text = fileText (content (3, { "Kept", "Cut" }));
              writeBytes (settingsFile(), text.substr (0, text.find ("Cut") + 40));
          },
          pluginsNamed (0, 3), { "Kept" }, true, false, 0 },
        { "CutInsideThePluginList", [] {
              const auto text = fileText (content (3, { "Lost" }));
              writeBytes (settingsFile(), text.substr (0, text.find ("/plugins/P2.vst3")));
          },
          pluginsNamed (0, 2), {}, true, false, 0 },
        { "DeeplyNestedInsideAPreset", [] {
              auto c = ordinary;
              c.presets = { "Bomb", "After" };
              c.insidePreset = nested (200000);
              writeSettings (c);
          },
          pluginsNamed (0, 3), { "After" }, true, false, 0 },
        { "DtdNamingDevZero", [] {
              auto c = ordinary;
              c.dtd = "<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\">";
              c.between = "  <VALUE name=\"lastPluginScanPath_VST3\" val=\"&zero;\"/>\r\n";
              writeSettings (c);
          },
          pluginsNamed (0, 3), { "Warm", "Bright" }, true, false, 0 },
        { "CompressedBinaryBomb", [] {
              juce::MemoryOutputStream out;
              out.writeInt ((int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'));
              {
                  juce::GZIPCompressorOutputStream zipped (out, 1);
                  zipped.writeInt (1);
                  const std::string chunk (1 << 20, 'a');
                  for (int i = 0; i < 64; ++i)
                      zipped.write (chunk.data(), chunk.size());
              }
              settingsFile().replaceWithData (out.getData(), out.getDataSize());
          },
          {}, {}, true, false, 0 },
        { "SettingsFileIsAFifo", [] { ASSERT_EQ (::mkfifo (settingsFile().getFullPathName().toRawUTF8(), 0644), 0); },
          {}, {}, true, false, 0 },
        { "EntitiesInOneAttribute2MB", [] { writeBytes (settingsFile(), tvr::test::entitiesInOneAttribute (20000)); },
          pluginsNamed (0, 3), { "Warm", "Bright" }, true, false, 0 },
        { "EntitiesInOneAttribute5MB", [] { writeBytes (settingsFile(), tvr::test::entitiesInOneAttribute (50000)); },
          pluginsNamed (0, 3), { "Warm", "Bright" }, true, false, 0 },
        { "BareAmpersands1_9MB", [] { writeBytes (settingsFile(), tvr::test::bareAmpersands (1900000)); },
          pluginsNamed (0, 3), { "Warm", "Bright" }, true, false, 0 },
        { "PluginList25MB", [] { writeBytes (settingsFile(), tvr::test::pluginListOfSize (25u << 20)); },
          pluginsNamed (0, 4000), { "Warm" }, true, false, 0, 4000 },
        { "CrashListIsAFifo", [] {
              writeSettings (ordinary);
              ASSERT_EQ (::mkfifo (crashList().getFullPathName().toRawUTF8(), 0644), 0);
          },
          pluginsNamed (0, 3), { "Warm", "Bright" }, false, true, 0 },
        { "CrashListLinksToDevZero", [] {
              writeSettings (ordinary);
              ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (crashList(), true));
          },
          pluginsNamed (0, 3), { "Warm", "Bright" }, false, true, 0 },
        { "CrashListOf100000Lines", [] {
              writeSettings (ordinary);
              std::string lines;
              for (int i = 0; i < 100000; ++i)
                  lines += "/crashed/C" + std::to_string (i) + ".vst3\n";
              writeBytes (crashList(), lines);
          },
          pluginsNamed (0, 3), { "Warm", "Bright" }, false, true, 256 },
    };
}

class DamagedSettings : public SettingsFileTest, public ::testing::WithParamInterface<DamagedFile>
{
};

TEST_P (DamagedSettings, MakeAnInstanceAndItsEditorSoonKeepingWhatWasReadableAndTheOriginalBeside)
{
    const auto& c = GetParam();
    c.write();
    if (::testing::Test::HasFatalFailure())
        return;

    const auto original = settingsFile().existsAsFile() && ! isFifo (settingsFile()) ? bytesOf (settingsFile()) : juce::MemoryBlock();

    const auto start = std::chrono::steady_clock::now();
    {
        TavroLuneProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.rack.knownPlugins.getBlacklistedFiles().size(), c.blacklisted);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT (took.count(), 5.0) << "an instance and its editor take this long to make";

    const auto now = held();
    EXPECT_EQ (now.presets, c.presets);
    if (c.minPlugins == 0)
    {
        EXPECT_EQ (now.plugins, c.plugins);
    }
    EXPECT_GE (now.plugins.size(), c.minPlugins);
    for (const auto& plugin : c.plugins)
        EXPECT_EQ (now.plugins.count (plugin), 1u) << plugin;

    const auto settingsBeside = setAside (settingsFile());
    if (c.settingsSetAside)
    {
        ASSERT_EQ (settingsBeside.size(), 1);
        if (original.getSize() > 0)
        {
            EXPECT_TRUE (bytesOf (settingsBeside[0]) == original) << "the original is kept as it was";
        }
        else
        {
            EXPECT_TRUE (isFifo (settingsBeside[0]));
        }
    }
    else
    {
        EXPECT_TRUE (settingsBeside.isEmpty());
    }

    EXPECT_FALSE (existsAtAll (crashList()));
    EXPECT_EQ (setAside (crashList()).size(), c.crashListSetAside ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P (SettingsFile, DamagedSettings, ::testing::ValuesIn (damagedFiles()),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Crash lists as the framework's own scanner writes them and as it reads them: each blacklists
// exactly the plug-in files it names, in the settings file too, and goes.
struct CrashListCase
{
    const char* name;
    std::function<void (const juce::StringArray& files)> write;
};

void PrintTo (const CrashListCase& c, std::ostream* os)
{
    *os << c.name;
}

// The framework's scanner, scanning one file after another: it puts each file into the crash
// list before the scan and takes it out after. The host goes down in each scan: what the list
// held at that moment stays.
void writeByTheFrameworksScanner (const juce::StringArray& files)
{
    struct GoingDown final : juce::KnownPluginList::CustomScanner
    {
        bool findPluginTypesFor (juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override
        {
            return crashList().copyFileTo (crashList().withFileExtension ("left"));
        }
    };

    for (const auto& file : files)
    {
        juce::KnownPluginList list;
        list.setCustomScanner (std::make_unique<GoingDown>());
        juce::VST3PluginFormat format;
        {
            juce::PluginDirectoryScanner scanner (list, format, {}, false, crashList(), true);
            scanner.setFilesOrIdentifiersToScan ({ file });
            juce::String scanned;
            scanner.scanNextFile (false, scanned);
        }
        ASSERT_TRUE (crashList().withFileExtension ("left").moveFileTo (crashList()));
    }
}

std::string utf16 (const juce::String& text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
    const auto units = text.toUTF16();
    for (auto p = units; ! p.isEmpty();)
    {
        // CharPointer_UTF16 steps over whole characters; each unit of a pair goes on its own.
        const auto start = p.getAddress();
        p.getAndAdvance();
        for (auto* u = start; u < p.getAddress(); ++u)
            bytes += bigEndian ? std::string { (char) (*u >> 8), (char) (*u & 0xff) } : std::string { (char) (*u & 0xff), (char) (*u >> 8) };
    }
    return bytes;
}

std::vector<CrashListCase> crashListCases()
{
    return {
        { "WrittenByTheFrameworksScanner", writeByTheFrameworksScanner },
        { "Utf8", [] (const juce::StringArray& files) { writeBytes (crashList(), files.joinIntoString ("\n").toStdString() + "\n"); } },
        { "Utf8WithByteOrderMark", [] (const juce::StringArray& files)
          { writeBytes (crashList(), "\xef\xbb\xbf" + files.joinIntoString ("\r\n").toStdString()); } },
        { "Utf16BigEndianWithAPairOfSurrogates", [] (const juce::StringArray& files)
          { writeBytes (crashList(), utf16 (files.joinIntoString ("\r\n") + juce::String::fromUTF8 ("\r\n/plugins/\xf0\x9f\x8e\xb9.vst3"), true)); } },
        { "LinesEndedByLoneCarriageReturns", [] (const juce::StringArray& files)
          { writeBytes (crashList(), files.joinIntoString ("\r").toStdString()); } },
    };
}

class CrashLists : public SettingsFileTest, public ::testing::WithParamInterface<CrashListCase>
{
};

TEST_P (CrashLists, BlacklistExactlyThePluginFilesTheyNameAndGo)
{
    const juce::StringArray files { juce::String::fromUTF8 ("/plugins/Cr\xc3\xa2ne \xe2\x80\x94 Synth.vst3"), "/plugins/Second.vst3" };
    Names expected;
    for (const auto& f : files)
        expected.insert (f.toStdString());
    if (std::string (GetParam().name).find ("Surrogates") != std::string::npos)
        expected.insert ("/plugins/\xf0\x9f\x8e\xb9.vst3");

    writeSettings (ordinary);
    GetParam().write (files);
    if (::testing::Test::HasFatalFailure())
        return;

    {
        TavroLuneProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        Names blacklisted;
        for (const auto& f : processor.rack.knownPlugins.getBlacklistedFiles())
            blacklisted.insert (f.toStdString());
        EXPECT_EQ (blacklisted, expected);
        processor.rack.knownPlugins.dispatchPendingMessages(); // the rack writes the list now
    }
    EXPECT_EQ (held().blacklisted, expected);
    EXPECT_FALSE (existsAtAll (crashList()));
    EXPECT_TRUE (setAside (crashList()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P (SettingsFile, CrashLists, ::testing::ValuesIn (crashListCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

// A scan marks itself while it runs (the page holds the mark from before the framework first reads
// the crash list until after it last writes it, see the plug-in list's scan tests): an editor
// opened meanwhile, by any instance, leaves the scan's crash list alone.
TEST_F (SettingsFileTest, ACrashListIsLeftAloneWhileAScanOfAnotherInstanceRuns)
{
    writeSettings (ordinary);
    TavroLuneProcessor scanning;
    juce::String whyNot;
    auto mark = scanning.rack.settings->markScan (whyNot);
    ASSERT_NE (mark, nullptr) << whyNot;

    // What the framework's scanner writes while it examines a file.
    ASSERT_TRUE (crashList().replaceWithText ("/plugins/BeingScanned.vst3", true, true));
    const auto live = bytesOf (crashList());
    {
        TavroLuneProcessor opening;
        std::unique_ptr<juce::AudioProcessorEditor> editor (opening.createEditor());
        EXPECT_TRUE (opening.rack.knownPlugins.getBlacklistedFiles().isEmpty());
        EXPECT_TRUE (bytesOf (crashList()) == live) << "the running scan's crash list was taken";

        juce::String alsoNot;
        EXPECT_EQ (opening.rack.settings->markScan (alsoNot), nullptr) << "a second scan would read the first's record";
        EXPECT_TRUE (alsoNot.contains ("Another instance is scanning")) << alsoNot;
    }
    EXPECT_TRUE (held().blacklisted.empty());

    // The scanning host goes down in the scan, and its mark with it: the next editor takes the list.
    mark.reset();
    {
        TavroLuneProcessor next;
        std::unique_ptr<juce::AudioProcessorEditor> editor (next.createEditor());
        EXPECT_EQ (next.rack.knownPlugins.getBlacklistedFiles(), juce::StringArray { "/plugins/BeingScanned.vst3" });
    }
    EXPECT_FALSE (existsAtAll (crashList()));
}

//==============================================================================
// The settings file behind an obstacle that a process of its own raises and takes away (see
// SettingsWriter.cpp). A file that cannot be read is kept where it is as it is, never set aside
// or written over; a save that cannot be written is said, on the "Instrument" page's status line
// too (whole, at the editor's least size), and waits; and once the obstacle goes, the retry writes it into what the file held.
struct Obstacle
{
    const char* name;
    const char* whileMade;  // what the file's problem says once the instance is made ("": nothing)
    const char* whileSaved; // once the save waits
    bool readMeanwhile;     // the file's own presets were in memory with the waiting save
};

void PrintTo (const Obstacle& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<Obstacle> obstacles()
{
    return {
        { "unreadable", "could not be read (Permission denied)", "could not be read (Permission denied)", false },
        { "descriptors", "could not be read (Too many open files)", "could not be read (Too many open files)", false },
        { "readOnlyFolder", "", "could not be written (Permission denied)", true },
        { "readOnlyFolderWithoutLock", "", "could not be locked (Permission denied)", true },
        { "lockOfOther", "", "could not be locked (Permission denied)", true },
        { "heldLock", "", "locked by another instance", true },
        { "fullDisk", "", "could not be written (No space left on device)", true },
        { "link", "", "", true },
        { "linkInLinkedFolder", "", "", true },
    };
}

class Obstacles : public SettingsFileTest, public ::testing::WithParamInterface<Obstacle>
{
protected:
    bool isLink() const { return juce::String (GetParam().name).startsWith ("link"); }

    // The file the settings path leads to: a file in a dotfiles folder for a link. A link's
    // "../" is taken in the folder where the link really lies: with the settings folder itself a
    // link, that is not the folder beside the settings folder.
    juce::File target() const
    {
        const std::string name = GetParam().name;
        if (name == "link")
            return home.child ("dotfiles/TavroLune.settings");
        if (name == "linkInLinkedFolder")
            return home.child ("dots/dotfiles/TavroLune.settings");
        return settingsFile();
    }

    // As root the child takes on another user (nobody) for the obstacles of permissions: the
    // files are laid out so that nobody meets them, in a folder nobody could write to replace them.
    void layOut()
    {
        const std::string name = GetParam().name;
        const auto folder = settingsFile().getParentDirectory().getFullPathName();
        const auto lock = settingsFile().getFullPathName() + ".lock";

        target().getParentDirectory().createDirectory();
        writeBytes (target(), fileText (ordinary));
        if (name == "linkInLinkedFolder")
        {
            ASSERT_TRUE (settingsFile().getParentDirectory().deleteFile());
            ASSERT_TRUE (home.child ("dots/TavroLune").createDirectory());
            ASSERT_EQ (::symlink ("dots/TavroLune", settingsFile().getParentDirectory().getFullPathName().toRawUTF8()), 0);
        }
        if (isLink())
        {
            ASSERT_EQ (::symlink ("../dotfiles/TavroLune.settings", settingsFile().getFullPathName().toRawUTF8()), 0);
        }
        if (name != "readOnlyFolderWithoutLock")
            ASSERT_TRUE (juce::File (lock).create());

        if (::geteuid() != 0)
            return;
        if (name == "unreadable")
            ::chmod (settingsFile().getFullPathName().toRawUTF8(), 0600);
        if (name == "lockOfOther")
            ::chmod (lock.toRawUTF8(), 0600);
        ::chmod (folder.toRawUTF8(), name.rfind ("readOnlyFolder", 0) == 0 ? 0555 : 0777);
    }
};

TEST_P (Obstacles, KeepTheFileAsItIsSayWhyAndWriteTheSaveOnceTheyGo)
{
    const auto& c = GetParam();
    layOut();
    if (::testing::Test::HasFatalFailure())
        return;
    struct stat before {};
    ::stat (target().getFullPathName().toRawUTF8(), &before);

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { TVR_SETTINGS_WRITER, "obstacle", c.name }, juce::ChildProcess::wantStdOut));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    ::chmod (settingsFile().getParentDirectory().getFullPathName().toRawUTF8(), 0755);
    if (child.getExitCode() == 77)
        GTEST_SKIP() << "this system cannot raise the obstacle " << c.name;
    ASSERT_EQ (child.getExitCode(), 0u) << output;

    std::map<juce::String, juce::String> said;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.contains (": ") || line.endsWith (":"))
            said[line.upToFirstOccurrenceOf (":", false, false)] = line.fromFirstOccurrenceOf (":", false, false).trim();

    const auto expectSays = [&] (const char* what, const char* text)
    {
        if (*text == 0)
            EXPECT_EQ (said[what], "") << what;
        else
            EXPECT_TRUE (said[what].contains (text)) << what << ": " << said[what];
    };
    expectSays ("made", c.whileMade);
    EXPECT_EQ (said["status"].contains ("Settings file"), *c.whileMade != 0) << said["status"];
    EXPECT_TRUE (said["status"].contains (c.whileMade)) << said["status"];
    expectSays ("saved", c.whileSaved);
    EXPECT_EQ (said["saved status fits"], "yes") << "the status line is cut short in the editor at its least size";
    EXPECT_EQ (said["presets"], c.readMeanwhile ? "Warm,Bright,Saved" : "Saved");
    EXPECT_EQ (said["after"], "");

    // Written once it could be, into what the file held; never set aside, never replaced meanwhile.
    const auto now = held (std::string (c.name) == "fullDisk" ? home.child ("after.settings") : target());
    EXPECT_EQ (now.presets, (Names { "Warm", "Bright", "Saved" }));
    EXPECT_EQ (now.plugins, pluginsNamed (0, 3));
    EXPECT_TRUE (setAside (settingsFile()).isEmpty());
    EXPECT_TRUE (setAside (target()).isEmpty());

    struct stat after {};
    ::stat (target().getFullPathName().toRawUTF8(), &after);
    EXPECT_EQ (after.st_mode & 0777, before.st_mode & 0777) << "the file's permissions are kept";
    if (isLink())
    {
        EXPECT_TRUE (settingsFile().isSymbolicLink()) << "the link was replaced by a file";
    }
}

INSTANTIATE_TEST_SUITE_P (SettingsFile, Obstacles, ::testing::ValuesIn (obstacles()),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
const std::vector<tvr::BreakpointCurve::Point> somePoints { { 0.0f, 0.5f, 0.0f }, { 1.0f, 0.25f, 0.0f } };

juce::PluginDescription plugin (const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/plugins/" + name + ".vst3";
    return d;
}

Names namesOf (const std::vector<tvr::UserCurvePresets::Preset>& presets)
{
    Names names;
    for (const auto& p : presets)
        names.insert (p.name.toStdString());
    return names;
}

TEST_F (SettingsFileTest, StartingAScanKeepsWhatAnotherInstanceSavedMeanwhile)
{
    TavroLuneProcessor scanning;
    TavroLuneProcessor saving;

    juce::XmlElement presets ("USER_CURVE_PRESETS");
    auto* preset = presets.createNewChildElement ("PRESET");
    preset->setAttribute ("name", "From the other");
    for (auto t : { 0.0, 1.0 })
    {
        auto* point = preset->createNewChildElement ("POINT");
        point->setAttribute ("t", t);
        point->setAttribute ("v", 0.5);
    }
    saving.rack.settings->setValue ("userCurvePresets", &presets);
    saving.rack.settings->saveIfNeeded();

    // What the plug-in list component does when a scan starts: it remembers the folders chosen.
    juce::PluginListComponent::setLastSearchPath (*scanning.rack.settings, *scanning.rack.formatManager.getFormat (0),
                                                  juce::FileSearchPath ("/scan/here"));
    scanning.rack.settings->saveIfNeeded();

    const auto now = held();
    EXPECT_EQ (now.presets, (Names { "From the other" }));
    EXPECT_EQ (now.scanPath, "/scan/here");
}

TEST_F (SettingsFileTest, PresetAndPluginListChangesOfTwoOpenInstancesAllStay)
{
    TavroLuneProcessor first, second;
    tvr::UserCurvePresets firstPage (*first.rack.settings), secondPage (*second.rack.settings);

    firstPage.save ("One", somePoints);
    secondPage.save ("Two", somePoints);
    secondPage.save ("one", { { 0.0f, 0.9f, 0.0f }, { 1.0f, 0.9f, 0.0f } }); // replaces "One" by name
    EXPECT_EQ (held().presets, (Names { "One", "Two" }));
    EXPECT_EQ (namesOf (secondPage.presets), (Names { "One", "Two" }));

    // Each page acts on the stored preset its view shows, whatever the other did since.
    secondPage.rename (secondPage.presets[1], "Deux");
    firstPage.remove (firstPage.presets[0]);
    EXPECT_EQ (held().presets, (Names { "Deux" }));
    EXPECT_EQ (namesOf (firstPage.presets), (Names { "Deux" }));
    firstPage.rename ({ "Gone", somePoints }, "Back"); // deleted elsewhere: nothing comes back
    EXPECT_EQ (held().presets, (Names { "Deux" }));

    // Plug-in lists merge; an entry leaves only when a list removes it.
    first.rack.knownPlugins.addType (plugin ("A"));
    first.rack.knownPlugins.dispatchPendingMessages();
    second.rack.knownPlugins.addType (plugin ("B"));
    second.rack.knownPlugins.dispatchPendingMessages();
    EXPECT_EQ (held().plugins, (Names { "/plugins/A.vst3", "/plugins/B.vst3" }));
    EXPECT_EQ (second.rack.knownPlugins.getNumTypes(), 2);

    first.rack.knownPlugins.removeType (plugin ("A"));
    first.rack.knownPlugins.addToBlacklist ("/plugins/Bad.vst3");
    first.rack.knownPlugins.dispatchPendingMessages();
    second.rack.knownPlugins.addType (plugin ("C"));
    second.rack.knownPlugins.dispatchPendingMessages();
    EXPECT_EQ (held().plugins, (Names { "/plugins/B.vst3", "/plugins/C.vst3" }));
    EXPECT_EQ (second.rack.knownPlugins.getNumTypes(), 2);
    EXPECT_TRUE (second.rack.knownPlugins.getBlacklistedFiles().contains ("/plugins/Bad.vst3"));
    EXPECT_EQ (held().presets, (Names { "Deux" }));
}

TEST_F (SettingsFileTest, ProcessesSavingPresetsAndPluginListsAtOnceKeepEverySave)
{
    const auto go = home.child ("go");
    struct Writer
    {
        const char* mode;
        const char* prefix;
        int count;
    };
    const Writer writers[] = { { "presets", "A", 200 }, { "presets", "B", 200 }, { "plugins", "P", 100 }, { "plugins", "Q", 100 } };

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (const auto& w : writers)
    {
        children.push_back (std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE (children.back()->start (juce::StringArray { TVR_SETTINGS_WRITER, w.mode, juce::String (w.count), w.prefix,
                                                                 go.getFullPathName() },
                                             0));
    }

    // Every instance is made (and has read the file) before any of them saves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    for (const auto& w : writers)
        while (! go.withFileExtension (w.prefix).exists() && std::chrono::steady_clock::now() < deadline)
            juce::Thread::sleep (5);
    ASSERT_TRUE (go.create());

    for (auto& child : children)
    {
        ASSERT_TRUE (child->waitForProcessToFinish (120000));
        EXPECT_EQ (child->getExitCode(), 0u);
    }

    Names presets, plugins;
    for (const auto& w : writers)
        for (int i = 0; i < w.count; ++i)
            (std::string (w.mode) == "presets" ? presets : plugins)
                .insert (std::string (w.mode) == "presets" ? w.prefix + std::to_string (i)
                                                           : "/plugins/" + std::string (w.prefix) + std::to_string (i) + ".vst3");

    const auto now = held();
    EXPECT_EQ (now.presets.size(), 400u);
    EXPECT_EQ (now.presets, presets);
    EXPECT_EQ (now.plugins.size(), 200u);
    EXPECT_EQ (now.plugins, plugins);
}

} // namespace
