#include "SettingsFile.h"

#include "SettingsFileSalvage.h"
#include "StateBlockCheck.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char* propertiesTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* pluginListKey = "pluginList";

// A write of another instance takes milliseconds: a lock held for longer than this is reported.
constexpr auto busyUnreportedFor = std::chrono::seconds (2);

juce::String reasonOf (int error)
{
    return juce::String (std::strerror (error));
}

struct FileRead
{
    enum class Result
    {
        missing,
        read,       // a regular file: bytes holds at most cap bytes of it
        notRegular, // a FIFO, device or socket: opened, not read
        directory,
        failed      // it could not be opened or read; error says why
    };

    Result result = Result::missing;
    int error = 0;
    std::string bytes;
    bool whole = true; // false when the file holds more than cap bytes
};

// Reads at most cap bytes of a file without blocking on a FIFO or a device: only a regular file
// (after following symlinks) is read. A file that cannot be opened or read is reported as such,
// never as one that was read.
FileRead readRegularFile (const juce::File& f, juce::int64 cap)
{
    FileRead r;
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        r.result = errno == ENOENT ? FileRead::Result::missing : FileRead::Result::failed;
        r.error = errno;
        return r;
    }

    struct stat info {};
    if (::fstat (fd, &info) != 0)
    {
        r.result = FileRead::Result::failed;
        r.error = errno;
    }
    else if (S_ISDIR (info.st_mode))
    {
        r.result = FileRead::Result::directory;
        r.error = EISDIR;
    }
    else if (! S_ISREG (info.st_mode))
    {
        r.result = FileRead::Result::notRegular;
    }
    else
    {
        r.result = FileRead::Result::read;
        r.bytes.resize ((size_t) cap + 1);
        size_t got = 0;
        while (got < r.bytes.size())
        {
            const auto n = ::read (fd, r.bytes.data() + got, r.bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                r.result = FileRead::Result::failed;
                r.error = errno;
                break;
            }
            if (n == 0)
                break;
            got += (size_t) n;
        }

        r.whole = got <= (size_t) cap;
        r.bytes.resize (r.result == FileRead::Result::read ? juce::jmin (got, (size_t) cap) : 0);
    }

    ::close (fd);
    return r;
}

// Where a symbolic link at f leads, through at most 40 links (the last may name nothing yet); f
// itself when it is no link, or when the links loop (so that opening it fails as it should). Each
// link's text is taken as the system takes it: from the folder where the link really lies (its
// folder's own links resolved), so that a "../" in it leaves that folder, not the one the path
// names.
juce::File linkTarget (const juce::File& f)
{
    std::string path = f.getFullPathName().toStdString();
    for (int i = 0; i < 40; ++i)
    {
        // Its folder as the system finds it; one that cannot be found (not there yet, a loop)
        // leaves the path as it stands, for opening it to fail or find nothing as it should.
        const auto slash = path.find_last_of ('/');
        const auto folderPath = slash == 0 ? std::string ("/") : path.substr (0, slash);
        char folder[PATH_MAX];
        if (slash == std::string::npos || ::realpath (folderPath.c_str(), folder) == nullptr)
            return juce::File (juce::String::fromUTF8 (path.c_str()));
        path = std::string (folder) + (std::strcmp (folder, "/") == 0 ? "" : "/") + path.substr (slash + 1);

        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return juce::File (juce::String::fromUTF8 (path.c_str()));

        char target[PATH_MAX];
        const auto n = ::readlink (path.c_str(), target, sizeof (target));
        if (n <= 0 || (size_t) n >= sizeof (target))
            return f;
        const std::string text (target, (size_t) n);
        path = text[0] == '/' ? text : path.substr (0, path.find_last_of ('/') + 1) + text;
    }
    return f;
}

// Replaces f with text: written to a temporary file beside it, flushed to the disk, then renamed
// over it, so that a reader finds the old file or the new one, whole. f's permissions are kept.
// Returns 0, or the error that stopped it (having removed the temporary file).
int replaceFile (const juce::File& f, const std::string& text)
{
    struct stat info {};
    const bool existed = ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    const mode_t mode = existed ? (info.st_mode & 0777) : 0644;

    juce::String temp;
    int fd = -1;
    for (int i = 0; fd < 0; ++i)
    {
        temp = f.getSiblingFile ("." + f.getFileName() + ".tmp-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()))
                   .getFullPathName();
        fd = ::open (temp.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0 && (errno != EEXIST || i == 100))
            return errno;
    }

    int error = 0;
    if (existed && ::fchmod (fd, mode) != 0) // the umask may have narrowed them
        error = errno;
    for (size_t done = 0; error == 0 && done < text.size();)
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += (size_t) n;
    }
    if (error == 0 && ::fsync (fd) != 0)
        error = errno;
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename (temp.toRawUTF8(), f.getFullPathName().toRawUTF8()) != 0)
        error = errno;

    if (error != 0)
        ::unlink (temp.toRawUTF8());
    return error;
}

std::unique_ptr<juce::XmlElement> parseChecked (const std::string& text)
{
    if (! StateBlockCheck::isReadableXmlText (text.data(), text.size(), SettingsFileSalvage::limits()))
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (xml == nullptr || ! xml->hasTagName (propertiesTag))
        return {};
    return xml;
}

// Renames f to "<name>.damaged-<time>" beside it (a FIFO, device or link is renamed, not read).
// Returns 0 or the rename's error.
int setAside (const juce::File& f)
{
    const auto stem = f.getFileName() + ".damaged-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto target = f.getSiblingFile (stem);
    for (int i = 2; target.exists() || target.isSymbolicLink(); ++i)
        target = f.getSiblingFile (stem + "-" + juce::String (i));

    return ::rename (f.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0 ? 0 : errno;
}

// An exclusive lock on a file, excluding every other holder in this process and in others for as
// long as it lives. flock, not juce::InterProcessLock: that one lets every thread of a process in
// at once (it counts entries), two of its objects in one process release each other's lock (a
// process holds one fcntl lock per file), and its lock file lies in a folder shared by all users.
// The lock is waited for at most wait, in 1 ms steps; then it is busy. A lock file of another
// user is locked through a read-only descriptor, which flock allows. On a file system without
// locks there is nobody to exclude: the lock counts as held.
class FileLock
{
public:
    FileLock (const juce::File& lockFile, std::chrono::milliseconds wait)
    {
        lockFile.getParentDirectory().createDirectory();
        const auto path = lockFile.getFullPathName();
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0 && (errno == EACCES || errno == EROFS))
        {
            // With no lock file to open read-only, the reason given is why none could be made.
            const int why = errno;
            fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0 && errno == ENOENT)
                errno = why;
        }
        if (fd < 0)
        {
            error = errno;
            return;
        }

        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            {
                held = true;
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
            {
                error = errno;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    ~FileLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

    bool isHeld() const noexcept { return held; }

    // Why the lock is not held: 0 when another holds it, else the error that stopped it.
    int errorCode() const noexcept { return error; }

    // Hands over the locked descriptor, which then keeps the lock.
    int release() noexcept { return std::exchange (fd, -1); }

    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

private:
    int fd = -1;
    int error = 0;
    bool held = false;
};

juce::File lockFileOf (const juce::File& f)
{
    return f.getSiblingFile (f.getFileName() + ".lock");
}

// The crash list's text as UTF-8. The framework writes it as UTF-16 with a byte-order mark and
// reads that, or UTF-8 with or without one; a list written by hand may be either. Bytes that are
// no UTF-8 are read as the Latin-1 characters of their values (see asUtf8). Each reading ends at
// a zero character.
std::string crashListText (const std::string& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*> (bytes.data());
    const bool littleEndian = bytes.size() >= 2 && b[0] == 0xff && b[1] == 0xfe;
    const bool bigEndian = bytes.size() >= 2 && b[0] == 0xfe && b[1] == 0xff;

    if (! littleEndian && ! bigEndian)
    {
        const bool utf8Mark = bytes.size() >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf;
        return SettingsFileSalvage::asUtf8 (utf8Mark ? bytes.substr (3) : bytes);
    }

    const size_t units = (bytes.size() - 2) / 2;
    const auto unit = [&] (size_t i) -> juce::uint32
    {
        const auto* u = b + 2 + 2 * i;
        return littleEndian ? (juce::uint32) (u[0] | (u[1] << 8)) : (juce::uint32) ((u[0] << 8) | u[1]);
    };

    std::string text;
    for (size_t i = 0; i < units; ++i)
    {
        juce::uint32 c = unit (i);
        if (c == 0)
            break;
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < units && unit (i + 1) >= 0xdc00 && unit (i + 1) <= 0xdfff)
            c = 0x10000 + ((c - 0xd800) << 10) + (unit (++i) - 0xdc00);
        else if (c >= 0xd800 && c <= 0xdfff)
            c = 0xfffd; // half of a pair

        if (c < 0x80)
            text += (char) c;
        else if (c < 0x800)
            text += { (char) (0xc0 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
        else if (c < 0x10000)
            text += { (char) (0xe0 | (c >> 12)), (char) (0x80 | ((c >> 6) & 0x3f)), (char) (0x80 | (c & 0x3f)) };
        else
            text += { (char) (0xf0 | (c >> 18)), (char) (0x80 | ((c >> 12) & 0x3f)), (char) (0x80 | ((c >> 6) & 0x3f)),
                      (char) (0x80 | (c & 0x3f)) };
    }
    return text;
}

juce::XmlElement* findValue (juce::XmlElement& properties, const juce::String& key)
{
    for (auto* e : properties.getChildWithTagNameIterator (valueTag))
        if (e->getStringAttribute ("name") == key)
            return e;
    return nullptr;
}

std::unique_ptr<juce::XmlElement> valueXml (juce::XmlElement& properties, const juce::String& key)
{
    if (auto* e = findValue (properties, key))
        if (auto* child = e->getFirstChildElement())
            return std::make_unique<juce::XmlElement> (*child);
    return {};
}

juce::XmlElement& valueElement (juce::XmlElement& properties, const juce::String& key)
{
    if (auto* e = findValue (properties, key))
    {
        e->deleteAllChildElements();
        e->removeAttribute ("val");
        return *e;
    }

    auto* e = properties.createNewChildElement (valueTag);
    e->setAttribute ("name", key);
    return *e;
}

void removeKey (juce::XmlElement& properties, const juce::String& key)
{
    if (auto* e = findValue (properties, key))
        properties.removeChildElement (e, true);
}

void setValueXml (juce::XmlElement& properties, const juce::String& key, const juce::XmlElement* value)
{
    if (value == nullptr)
        removeKey (properties, key);
    else
        valueElement (properties, key).addChildElement (new juce::XmlElement (*value));
}

// A value stored as the framework stores it: as an element when its text is XML, else as text.
void setValueText (juce::XmlElement& properties, const juce::String& key, const juce::String& value)
{
    auto& e = valueElement (properties, key);
    if (value.trimStart().startsWithChar ('<') && StateBlockCheck::isReadableXmlText (value, SettingsFileSalvage::limits()))
        if (auto xml = juce::parseXML (value))
            return e.addChildElement (xml.release());
    e.setAttribute ("val", value);
}

// What identifies a plug-in in a known-plug-in list (the fields the list compares).
juce::String pluginKey (const juce::PluginDescription& d)
{
    return d.fileOrIdentifier + "\n" + juce::String (d.deprecatedUid) + "\n" + juce::String (d.uniqueId);
}

juce::String textOf (const juce::XmlElement& e)
{
    return e.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

struct ListContent
{
    std::map<juce::String, juce::PluginDescription> types;
    std::map<juce::String, juce::String> texts;
    std::set<juce::String> blacklist;
};

ListContent contentOf (const juce::KnownPluginList& list)
{
    ListContent content;
    for (const auto& d : list.getTypes())
    {
        const auto key = pluginKey (d);
        content.types[key] = d;
        content.texts[key] = textOf (*d.createXml());
    }
    for (const auto& f : list.getBlacklistedFiles())
        content.blacklist.insert (f);
    return content;
}

ListContent contentOf (const juce::XmlElement* xml)
{
    ListContent content;
    if (xml == nullptr || ! xml->hasTagName ("KNOWNPLUGINS"))
        return content;

    for (auto* e : xml->getChildIterator())
    {
        juce::PluginDescription d;
        if (e->hasTagName ("BLACKLISTED"))
            content.blacklist.insert (e->getStringAttribute ("id"));
        else if (d.loadFromXml (*e))
        {
            const auto key = pluginKey (d);
            content.types[key] = d;
            content.texts[key] = textOf (*d.createXml());
        }
    }
    return content;
}

} // namespace

SettingsFile::SettingsFile (const juce::File& f)
    : juce::PropertiesFile (juce::File(), [] {
          // The framework's own reading, saving and save timer stay unused.
          juce::PropertiesFile::Options options;
          options.doNotSave = true;
          options.millisecondsBeforeSaving = -1;
          return options;
      }()),
      file (f)
{
    retry.onTick = [this]
    {
        const juce::ScopedLock sl (getLock());
        attempt (lockWait);
    };
    read();
}

SettingsFile::~SettingsFile()
{
    const juce::ScopedLock sl (getLock());
    if (hasUnwrittenChanges())
        attempt (lastLockWait);
    retry.stopTimer(); // what still waits now is lost with the object
}

juce::File SettingsFile::defaultLocation()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "TavroLune";
    options.filenameSuffix = ".settings";
    options.folderName = "TavroLune";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    return options.getDefaultFile();
}

juce::File SettingsFile::crashListFile() const
{
    return file.getSiblingFile ("RecentlyCrashedPlugins.txt");
}

void SettingsFile::read()
{
    const juce::ScopedLock sl (getLock());
    attempt (lockWait);
}

std::unique_ptr<juce::XmlElement> SettingsFile::updateXml (const juce::String& key, XmlEdit change)
{
    const juce::ScopedLock sl (getLock());

    const auto waiting = [this, &key]
    {
        const auto it = unwritten.find (key);
        return it == unwritten.end() ? 0 : (int) it->second.edits.size();
    };
    if (waiting() >= maxUnwrittenEdits)
        attempt (lockWait);
    if (waiting() < maxUnwrittenEdits)
    {
        unwritten[key].edits.push_back (std::move (change));
        attempt (lockWait);
    }
    return getXmlValue (key);
}

void SettingsFile::propertyChanged()
{
    const auto now = getAllProperties();
    bool any = false;

    // A value set (or removed) replaces whatever earlier change of its key still waits.
    for (int i = 0; i < now.size(); ++i)
    {
        const auto& key = now.getAllKeys()[i];
        if (! lastRead.containsKey (key) || lastRead[key] != now.getAllValues()[i])
        {
            unwritten[key] = { std::optional<juce::String> (now.getAllValues()[i]), {} };
            any = true;
        }
    }
    for (const auto& key : lastRead.getAllKeys())
    {
        if (! now.containsKey (key))
        {
            unwritten[key] = { std::optional<juce::String>(), {} };
            any = true;
        }
    }
    if (unwritten.count (pluginListKey) != 0 && unwritten[pluginListKey].set.has_value())
        unwrittenList = {};

    if (any)
        attempt (lockWait);
}

bool SettingsFile::hasUnwrittenChanges() const
{
    const juce::ScopedLock sl (getLock());
    return ! unwritten.empty() || ! unwrittenList.empty();
}

void SettingsFile::attempt (std::chrono::milliseconds wait)
{
    const FileLock lock (lockFileOf (file), wait);
    auto target = linkTarget (file);

    juce::XmlElement properties (propertiesTag);
    int readError = 0, setAsideError = 0, writeError = 0;
    bool setAsideNow = false, salvaged = false;

    auto r = readRegularFile (target, maxFileBytes);
    switch (r.result)
    {
        case FileRead::Result::missing:
            break;

        case FileRead::Result::directory:
        case FileRead::Result::failed:
            readError = r.error;
            break;

        case FileRead::Result::read:
        case FileRead::Result::notRegular:
        {
            if (r.result == FileRead::Result::read && r.whole)
            {
                if (auto xml = parseChecked (r.bytes))
                {
                    properties = *xml;
                    break;
                }
            }

            // Refused: what can be read of it becomes the new file, and the original is kept
            // beside it. Only under the lock; without it the salvage serves until the next try.
            if (r.result == FileRead::Result::read)
            {
                if (! r.whole)
                    r.bytes.resize ((size_t) salvageBytes);
                if (auto xml = parseChecked (SettingsFileSalvage::readableText (SettingsFileSalvage::asUtf8 (r.bytes))))
                {
                    properties = *xml;
                    salvaged = true;
                }
            }

            if (lock.isHeld())
            {
                // A FIFO or device is never renamed through a link: the link itself is.
                setAsideError = setAside (r.result == FileRead::Result::read ? target : file);
                setAsideNow = setAsideError == 0;
                target = linkTarget (file);
            }
            break;
        }
    }

    // A file that cannot be read is neither set aside nor written over: what was last read of it
    // serves meanwhile.
    if (readError != 0)
        properties = lastReadXml;
    else
        lastReadXml = properties;

    const auto before = textOf (properties);
    applyUnwritten (properties);
    // A refused file that gave nothing leaves no file in its place until something is saved.
    const bool changed = (setAsideNow && salvaged) || textOf (properties) != before;

    const bool canWrite = readError == 0 && setAsideError == 0 && lock.isHeld();
    if (canWrite && changed)
        writeError = replaceFile (target, properties.toString().toStdString());

    if (readError == 0 && setAsideError == 0 && (! changed || (canWrite && writeError == 0)))
    {
        unwritten.clear();
        unwrittenList = {};
    }
    else if (setAsideNow && salvaged)
    {
        // Set aside but not replaced: the salvage waits to be written like any change.
        for (auto* e : lastReadXml.getChildWithTagNameIterator (valueTag))
        {
            const auto key = e->getStringAttribute ("name");
            if (key.isEmpty())
                continue;
            auto& changes = unwritten[key];
            if (! changes.set.has_value())
                changes.set = std::optional<juce::String> (e->getFirstChildElement() != nullptr ? textOf (*e->getFirstChildElement())
                                                                                                 : e->getStringAttribute ("val"));
        }
    }

    const auto previous = problem;
    problemError = 0;
    if (readError != 0)
        problem = Problem::notRead, problemError = readError;
    else if (! hasUnwrittenChanges())
        problem = Problem::none;
    else if (setAsideError != 0 || writeError != 0)
        problem = Problem::notWritten, problemError = setAsideError != 0 ? setAsideError : writeError;
    else if (lock.errorCode() != 0)
        problem = Problem::notLocked, problemError = lock.errorCode();
    else
        problem = Problem::lockBusy;
    if (problem == Problem::lockBusy && previous != Problem::lockBusy)
        busySince = std::chrono::steady_clock::now();

    if (hasUnwrittenChanges())
    {
        if (! retry.isTimerRunning())
            retry.startTimer (retryMs);
    }
    else
    {
        retry.stopTimer();
    }

    takeValues (properties);
}

void SettingsFile::applyUnwritten (juce::XmlElement& properties) const
{
    for (const auto& [key, changes] : unwritten)
    {
        if (changes.set.has_value())
        {
            if (changes.set->has_value())
                setValueText (properties, key, **changes.set);
            else
                removeKey (properties, key);
        }

        if (! changes.edits.empty())
        {
            auto value = valueXml (properties, key);
            for (const auto& edit : changes.edits)
                edit (value);
            setValueXml (properties, key, value.get());
        }
    }

    if (! unwrittenList.empty())
    {
        auto value = valueXml (properties, pluginListKey);
        unwrittenList.applyTo (value);
        setValueXml (properties, pluginListKey, value.get());
    }
}

juce::String SettingsFile::problemText() const
{
    const juce::ScopedLock sl (getLock());
    const auto reason = reasonOf (problemError);

    switch (problem)
    {
        case Problem::none:
            break;
        case Problem::notRead:
            return "Settings file could not be read (" + reason + "): it is left as it is"
                   + (hasUnwrittenChanges() ? juce::String (", and changes wait until it can be read") : juce::String());
        case Problem::notWritten:
            return "Settings file could not be written (" + reason + "): changes wait until it can be";
        case Problem::notLocked:
            return "Settings file could not be locked (" + reason + "): changes wait until it can be";
        case Problem::lockBusy:
            if (std::chrono::steady_clock::now() - busySince >= busyUnreportedFor)
                return "Settings file is locked by another instance: changes wait until it is free";
            break;
    }
    return {};
}

void SettingsFile::takeValues (const juce::XmlElement& properties)
{
    juce::StringPairArray values (false);
    for (auto* e : properties.getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute ("name");
        if (name.isNotEmpty())
            values.set (name, e->getFirstChildElement() != nullptr ? textOf (*e->getFirstChildElement())
                                                                   : e->getStringAttribute ("val"));
    }

    getAllProperties() = values;
    lastRead = values;
}

bool SettingsFile::ListChanges::empty() const
{
    return put.empty() && gone.empty() && blacklisted.empty() && unblacklisted.empty();
}

void SettingsFile::ListChanges::then (const ListChanges& later)
{
    for (const auto& [key, text] : later.put)
    {
        put[key] = text;
        gone.erase (key);
    }
    for (const auto& key : later.gone)
    {
        put.erase (key);
        gone.insert (key);
    }
    for (const auto& f : later.blacklisted)
    {
        blacklisted.insert (f);
        unblacklisted.erase (f);
    }
    for (const auto& f : later.unblacklisted)
    {
        unblacklisted.insert (f);
        blacklisted.erase (f);
    }
}

void SettingsFile::ListChanges::applyTo (std::unique_ptr<juce::XmlElement>& value) const
{
    if (value == nullptr || ! value->hasTagName ("KNOWNPLUGINS"))
        value = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");

    auto toPut = put;
    auto toBlacklist = blacklisted;
    juce::XmlElement* firstBlacklisted = nullptr;

    for (auto* e = value->getFirstChildElement(); e != nullptr;)
    {
        auto* next = e->getNextElement();
        juce::PluginDescription d;

        if (e->hasTagName ("BLACKLISTED"))
        {
            const auto id = e->getStringAttribute ("id");
            if (unblacklisted.count (id) != 0)
                value->removeChildElement (e, true);
            else
            {
                toBlacklist.erase (id);
                if (firstBlacklisted == nullptr)
                    firstBlacklisted = e;
            }
        }
        else if (d.loadFromXml (*e))
        {
            const auto key = pluginKey (d);
            const auto replacement = toPut.find (key);
            if (gone.count (key) != 0)
                value->removeChildElement (e, true);
            else if (replacement != toPut.end())
            {
                if (auto xml = juce::parseXML (replacement->second))
                    value->replaceChildElement (e, xml.release());
                toPut.erase (replacement);
            }
        }
        e = next;
    }

    // New plug-ins before the blacklist, as the list writes them.
    int insertAt = -1;
    for (int i = 0; firstBlacklisted != nullptr && i < value->getNumChildElements(); ++i)
        if (value->getChildElement (i) == firstBlacklisted)
            insertAt = i;
    for (const auto& [key, text] : toPut)
        if (auto xml = juce::parseXML (text))
            value->insertChildElement (xml.release(), insertAt < 0 ? -1 : insertAt++);
    for (const auto& f : toBlacklist)
        value->createNewChildElement ("BLACKLISTED")->setAttribute ("id", f);
}

void SettingsFile::loadPluginList (juce::KnownPluginList& list)
{
    if (auto xml = getXmlValue (pluginListKey))
    {
        if (xml->getNumChildElements() > maxListEntries)
        {
            auto first = std::make_unique<juce::XmlElement> (xml->getTagName());
            for (int i = 0; i < maxListEntries; ++i)
                first->addChildElement (new juce::XmlElement (*xml->getChildElement (i)));
            xml = std::move (first);
        }
        list.recreateFromXml (*xml);
    }

    auto content = contentOf (list);
    listBase = std::move (content.texts);
    blacklistBase = std::move (content.blacklist);
}

void SettingsFile::mergePluginList (juce::KnownPluginList& list)
{
    const juce::ScopedLock sl (getLock());
    const auto local = contentOf (list);

    // This list's own changes since it and the file last agreed.
    ListChanges changes;
    for (const auto& [key, text] : local.texts)
    {
        const auto base = listBase.find (key);
        if (base == listBase.end() || base->second != text)
            changes.put[key] = text;
    }
    for (const auto& [key, text] : listBase)
        if (local.texts.count (key) == 0)
            changes.gone.insert (key);
    for (const auto& f : local.blacklist)
        if (blacklistBase.count (f) == 0)
            changes.blacklisted.insert (f);
    for (const auto& f : blacklistBase)
        if (local.blacklist.count (f) == 0)
            changes.unblacklisted.insert (f);

    if (changes.empty())
        return;

    unwrittenList.then (changes);
    attempt (lockWait);

    // What other instances changed since this list and the file last agreed comes into the list.
    const auto merged = contentOf (getXmlValue (pluginListKey).get());
    int room = maxListEntries - list.getNumTypes() - list.getBlacklistedFiles().size();
    for (const auto& [key, text] : merged.texts)
    {
        const auto base = listBase.find (key);
        const auto mine = local.texts.find (key);
        if ((base != listBase.end() && base->second == text) || (mine != local.texts.end() && mine->second == text))
            continue;
        if (mine == local.texts.end() && room-- <= 0)
            continue;
        list.addType (merged.types.at (key));
    }
    for (const auto& [key, text] : listBase)
        if (merged.texts.count (key) == 0 && local.types.count (key) != 0)
            list.removeType (local.types.at (key));
    for (const auto& f : merged.blacklist)
        if (blacklistBase.count (f) == 0 && local.blacklist.count (f) == 0 && room-- > 0)
            list.addToBlacklist (f);
    for (const auto& f : blacklistBase)
        if (merged.blacklist.count (f) == 0 && local.blacklist.count (f) != 0)
            list.removeFromBlacklist (f);

    // Agreed: what both now hold alike. Anything else in the list (say, added by a scan since it
    // was read above) goes into the file at the next merge.
    const auto now = contentOf (list);
    listBase.clear();
    for (const auto& [key, text] : now.texts)
        if (const auto it = merged.texts.find (key); it != merged.texts.end() && it->second == text)
            listBase[key] = text;
    blacklistBase.clear();
    for (const auto& f : now.blacklist)
        if (merged.blacklist.count (f) != 0)
            blacklistBase.insert (f);
}

SettingsFile::ScanMark::~ScanMark()
{
    ::close (fd); // ends the mark
}

std::unique_ptr<SettingsFile::ScanMark> SettingsFile::markScan (juce::String& whyNot) const
{
    FileLock lock (lockFileOf (crashListFile()), std::chrono::milliseconds (0));
    if (lock.isHeld())
        return std::make_unique<ScanMark> (lock.release());

    whyNot = lock.errorCode() == 0
                 ? juce::String ("Another instance is scanning for plugins: scan again once it has finished.")
                 : "A scan cannot start: its crash list cannot be locked (" + reasonOf (lock.errorCode()) + ").";
    return {};
}

SettingsFile::CrashList SettingsFile::takeCrashList (const ScanMark&)
{
    CrashList taken;
    const auto crashList = crashListFile();
    const auto r = readRegularFile (crashList, maxCrashListBytes);

    switch (r.result)
    {
        case FileRead::Result::missing:
        case FileRead::Result::directory:
            return taken;

        case FileRead::Result::failed:
            taken.gone = false; // left as it is, to be read when it can be
            return taken;

        case FileRead::Result::notRegular:
            taken.gone = setAside (crashList) == 0;
            return taken;

        case FileRead::Result::read:
            break;
    }

    auto text = crashListText (r.bytes);
    bool complete = r.whole;
    if (! r.whole)
    {
        // The last line may be cut off.
        const auto lastBreak = text.find_last_of ("\r\n");
        text.resize (lastBreak == std::string::npos ? 0 : lastBreak);
    }

    // Lines end as the framework reads them: at "\n", "\r\n" or a lone "\r".
    for (size_t start = 0; start < text.size();)
    {
        auto end = text.find_first_of ("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
        {
            if (taken.files.size() == maxCrashListLines)
            {
                complete = false;
                break;
            }
            taken.files.add (juce::String::fromUTF8 (text.data() + start, (int) (end - start)));
        }
        start = end + (text.compare (end, 2, "\r\n") == 0 ? 2 : 1);
    }

    taken.gone = complete ? ::unlink (crashList.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT
                          : setAside (crashList) == 0;
    return taken;
}
