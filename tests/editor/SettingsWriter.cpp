// A plug-in instance in a process of its own, for the settings file tests.
//
//   tvr_settings_writer presets|plugins COUNT PREFIX GOFILE
// saves user curve presets or adds plug-ins to its known-plug-in list, several such processes at
// once: once its instance is made it creates GOFILE with the extension PREFIX, then waits for
// GOFILE and makes COUNT saves, named PREFIX0, PREFIX1, ... (plug-ins as /plugins/PREFIXn.vst3).
//
//   tvr_settings_writer obstacle CASE
// meets the settings file in $HOME behind an obstacle that only a process of its own may raise:
// it raises it, makes an instance and its "Instrument" page, saves the preset "Saved", takes the
// obstacle away and waits for the retry to write. It prints what it saw, one "what: text" line
// each (made, status, saved, presets, after), and exits 0; 77 when this system cannot raise the
// obstacle. CASE is one of
//   unreadable     the file is not this process's to read (another user's, mode 0600)
//   descriptors    no descriptor is left to open it with (RLIMIT_NOFILE)
//   readOnlyFolder its folder cannot be written
//   readOnlyFolderWithoutLock  the same, and no lock file was ever made there
//   lockOfOther    the lock file is not this process's to open (another user's, mode 0600)
//   heldLock       another holder keeps the lock
//   fullDisk       the file system is full (a 64 KiB tmpfs in a mount namespace of its own)
//   link           none: the settings file is a symbolic link
//   linkInLinkedFolder  none: the same, in a settings folder that is itself a symbolic link
// The parent lays the files out (see the tests); as root, "another user" is nobody, taken on as
// the effective user; otherwise the file's permission bits stand in.

#include "CurvePresets.h"
#include "InstrumentPanel.h"
#include "TavroLuneProcessor.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{
// JUCE's own dispatch step; this build permits no modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{

constexpr int cannotRaise = 77;
constexpr uid_t nobody = 65534;

int writeSaves (int argc, char** argv)
{
    if (argc != 5)
        return 2;

    const juce::String mode (argv[1]);
    const int count = juce::String (argv[2]).getIntValue();
    const juce::String prefix (argv[3]);
    const juce::File go (argv[4]);

    TavroLuneProcessor processor;
    tvr::UserCurvePresets presets (*processor.rack.settings);
    go.withFileExtension (prefix).create();

    while (! go.exists())
        juce::Thread::sleep (1);

    for (int i = 0; i < count; ++i)
    {
        if (mode == "presets")
        {
            presets.save (prefix + juce::String (i), { { 0.0f, 0.5f, 0.0f }, { 1.0f, 0.25f, 0.0f } });
        }
        else
        {
            juce::PluginDescription d;
            d.name = prefix + juce::String (i);
            d.pluginFormatName = "VST3";
            d.fileOrIdentifier = "/plugins/" + d.name + ".vst3";
            processor.rack.knownPlugins.addType (d);
            processor.rack.knownPlugins.dispatchPendingMessages(); // the rack writes the list now
        }
    }
    return 0;
}

std::string home()
{
    const char* h = std::getenv ("HOME");
    return h != nullptr ? h : "";
}

std::string folder() { return home() + "/TavroLune"; }
std::string settings() { return folder() + "/TavroLune.settings"; }

bool writeText (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

std::string readText (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A 64 KiB tmpfs over the settings folder, seen by this process only, holding what the folder
// held: as root in a mount namespace of its own, otherwise in a user namespace as well. Before
// any thread starts, which unsharing needs.
bool mountSmallTmpfs()
{
    const auto text = readText (settings());
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();

    if (::unshare (CLONE_NEWNS) != 0)
    {
        if (::unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        writeText ("/proc/self/setgroups", "deny");
        writeText ("/proc/self/uid_map", "0 " + std::to_string (uid) + " 1");
        writeText ("/proc/self/gid_map", "0 " + std::to_string (gid) + " 1");
    }

    return ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && ::mount ("tmpfs", folder().c_str(), "tmpfs", 0, "size=64k") == 0
           && writeText (settings(), text);
}

// Raises the obstacle on construction (ok says whether it could), takes it away with lower().
class Obstacle
{
public:
    explicit Obstacle (const std::string& c) : name (c)
    {
        if (asOtherUser())
            ok = becomeOther();
        else if (name == "descriptors")
            ok = useUpDescriptors();
        else if (name == "heldLock")
            ok = holdLock();
        else if (name == "fullDisk")
            ok = fill();
        else
            ok = name == "link" || name == "linkInLinkedFolder";
    }

    void lower()
    {
        if (asOtherUser())
            becomeSelf();
        else if (name == "descriptors")
        {
            ::setrlimit (RLIMIT_NOFILE, &limit);
            for (const int fd : fillers)
                ::close (fd);
        }
        else if (name == "heldLock")
            ::close (held);
        else if (name == "fullDisk")
            ::unlink ((folder() + "/filler").c_str());
    }

    bool ok = false;

private:
    bool readOnlyFolder() const { return name == "readOnlyFolder" || name == "readOnlyFolderWithoutLock"; }
    bool asOtherUser() const { return name == "unreadable" || name == "lockOfOther" || readOnlyFolder(); }

    // The path whose permission bits stand in for another user's file.
    std::string guarded() const
    {
        if (name == "unreadable")
            return settings();
        if (name == "lockOfOther")
            return settings() + ".lock";
        return folder();
    }

    bool becomeOther()
    {
        if (::geteuid() == 0)
            return ::setegid (nobody) == 0 && ::seteuid (nobody) == 0;

        struct stat info {};
        if (::stat (guarded().c_str(), &info) != 0)
            return false;
        mode = info.st_mode & 07777;
        return ::chmod (guarded().c_str(), readOnlyFolder() ? 0555 : 0) == 0;
    }

    void becomeSelf()
    {
        if (::getuid() == 0)
        {
            ::seteuid (0);
            ::setegid (0);
        }
        else
        {
            ::chmod (guarded().c_str(), mode);
        }
    }

    // The soft limit comes down to the highest descriptor in use, and the gaps below it are
    // filled, so that no open can succeed.
    bool useUpDescriptors()
    {
        if (::getrlimit (RLIMIT_NOFILE, &limit) != 0)
            return false;
        int highest = -1;
        if (auto* fds = ::opendir ("/proc/self/fd"))
        {
            while (auto* entry = ::readdir (fds))
                highest = std::max (highest, std::atoi (entry->d_name));
            ::closedir (fds);
        }
        rlimit lowered = limit;
        lowered.rlim_cur = (rlim_t) highest + 1;
        if (::setrlimit (RLIMIT_NOFILE, &lowered) != 0)
            return false;
        for (int fd; (fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers.push_back (fd);
        return errno == EMFILE;
    }

    bool holdLock()
    {
        held = ::open ((settings() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        return held >= 0 && ::flock (held, LOCK_EX) == 0;
    }

    bool fill()
    {
        const int fd = ::open ((folder() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const std::string block (4096, 'x');
        while (::write (fd, block.data(), block.size()) > 0) {}
        const bool full = errno == ENOSPC;
        while (full && ::write (fd, block.data(), 1) > 0) {}
        ::close (fd);
        return full;
    }

    const std::string name;
    rlimit limit {};
    mode_t mode = 0;
    int held = -1;
    std::vector<int> fillers;
};

void say (const char* what, const juce::String& text)
{
    std::cout << what << ": " << text << std::endl;
}

// Whether a label shows its whole text: squeezed at most to its least horizontal scale within its
// borders, as the framework draws it, and not cut short.
bool fitsItsLabel (const juce::Label& label)
{
    const auto room = label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth();
    return label.getFont().getStringWidthFloat (label.getText()) * label.getMinimumHorizontalScale() <= (float) room;
}

// Delivers messages (the retry is a timer) until done holds, for at most the time given.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }
    return true;
}

int meetObstacle (const std::string& name)
{
    if (name == "fullDisk" && ! mountSmallTmpfs())
        return cannotRaise;

    // Writes beyond a limit end in a signal unless it is ignored; none is set here, but a file
    // system may still raise it.
    std::signal (SIGXFSZ, SIG_IGN);

    const juce::ScopedJuceInitialiser_GUI juce;

    // The sanitizers' check of an object's type needs descriptors the first time it meets each
    // type: an instance, prepared, and its page, laid out and ticking, made and gone before they
    // run out.
    if (name == "descriptors")
    {
        TavroLuneProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        InstrumentPanel page (processor);
        page.setSize (758, 472);
        pumpUntil ([] { return false; }, 300);
    }

    Obstacle obstacle (name);
    if (! obstacle.ok)
        return cannotRaise;

    {
        TavroLuneProcessor processor;
        processor.prepareToPlay (48000.0, 512); // the status line then shows the render figures too
        auto& file = *processor.rack.settings;
        InstrumentPanel page (processor);
        page.setSize (758, 472); // the page in the editor at its least size
        say ("made", file.problemText());
        say ("status", page.statusLabel.getText());

        tvr::UserCurvePresets presets (file);
        presets.save ("Saved", { { 0.0f, 0.5f, 0.0f }, { 1.0f, 0.25f, 0.0f } });
        // A held lock is said once it has been held for a while.
        pumpUntil ([&] { return ! file.hasUnwrittenChanges() || file.problemText().isNotEmpty(); }, 5000);
        say ("saved", file.problemText());
        pumpUntil ([] { return false; }, 300); // a tick of the page's status line
        say ("saved status fits", fitsItsLabel (page.statusLabel) ? "yes" : "no: " + page.statusLabel.getText());

        juce::StringArray names;
        for (const auto& preset : presets.presets)
            names.add (preset.name);
        say ("presets", names.joinIntoString (","));

        obstacle.lower();
        pumpUntil ([&] { return ! file.hasUnwrittenChanges(); }, 15000);
        say ("after", file.hasUnwrittenChanges() ? "still unwritten: " + file.problemText() : juce::String());
    }

    // The tmpfs goes with this process: the parent reads the file as it was left here.
    if (name == "fullDisk")
        writeText (home() + "/after.settings", readText (settings()));
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    // No display is needed here, and none is to be met by chance: without one the framework
    // opens ":0", where a test running beside this one may start an X server of its own and end
    // it, which ends every client. A display that cannot exist leaves the framework headless.
    setenv ("DISPLAY", "unix:65535", 1);

    if (argc == 3 && std::string (argv[1]) == "obstacle")
        return meetObstacle (argv[2]);

    const juce::ScopedJuceInitialiser_GUI juce;
    return writeSaves (argc, argv);
}
