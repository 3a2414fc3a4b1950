#include "SettingsFile.h"

#include "SettingsFileSalvage.h"
#include "StateBlockCheck.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char* propertiesTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* pluginListKey = "pluginList";

// How long a write waits for another instance's write to end before it goes ahead unlocked.
constexpr auto lockWait = std::chrono::seconds (2);

enum class ReadResult
{
    missing,
    directory,
    notRegular,
    read
};

// Reads at most cap bytes of a file without blocking on a FIFO or a device: only a regular file
// (after following symlinks) is read. whole is false when the file holds more than cap bytes.
ReadResult readRegularFile (const juce::File& f, juce::int64 cap, std::string& bytes, bool& whole)
{
    bytes.clear();
    whole = true;

    struct stat linkInfo {};
    if (::lstat (f.getFullPathName().toRawUTF8(), &linkInfo) != 0)
        return errno == ENOENT ? ReadResult::missing : ReadResult::notRegular;

    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return ReadResult::notRegular;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return S_ISDIR (info.st_mode) ? ReadResult::directory : ReadResult::notRegular;
    }

    bytes.resize ((size_t) cap + 1);
    size_t got = 0;
    while (got < bytes.size())
    {
        const auto n = ::read (fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t) n;
    }
    ::close (fd);

    whole = got <= (size_t) cap;
    bytes.resize (juce::jmin (got, (size_t) cap));
    return ReadResult::read;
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
bool setAside (const juce::File& f)
{
    const auto stem = f.getFileName() + ".damaged-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto target = f.getSiblingFile (stem);
    for (int i = 2; target.exists() || target.isSymbolicLink(); ++i)
        target = f.getSiblingFile (stem + "-" + juce::String (i));

    return ::rename (f.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

// Excludes every other writer of the settings file, in this process and in others, for as long
// as it lives: an exclusive lock on a file beside it. flock, not juce::InterProcessLock: that one
// lets every thread of a process in at once (it counts entries), two of its objects in one
// process release each other's lock (a process holds one fcntl lock per file), and its lock file
// lies in a folder shared by all users. When the lock cannot be had within lockWait (a peer
// stopped while writing, a file system without locks) the write goes ahead without it, still
// merging what it reads.
class WriterLock
{
public:
    explicit WriterLock (const juce::File& settings)
    {
        settings.getParentDirectory().createDirectory();
        const auto path = settings.getSiblingFile (settings.getFileName() + ".lock").getFullPathName();
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0)
            return;

        const auto deadline = std::chrono::steady_clock::now() + lockWait;
        while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    ~WriterLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

    WriterLock (const WriterLock&) = delete;
    WriterLock& operator= (const WriterLock&) = delete;

private:
    int fd = -1;
};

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
    read();
}

SettingsFile::~SettingsFile() = default;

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
    update ({});
}

std::unique_ptr<juce::XmlElement> SettingsFile::updateXml (const juce::String& key,
                                                           std::function<void (std::unique_ptr<juce::XmlElement>&)> change)
{
    update ([key, change] (juce::XmlElement& properties)
    {
        auto value = valueXml (properties, key);
        change (value);
        setValueXml (properties, key, value.get());
    });
    return getXmlValue (key);
}

void SettingsFile::propertyChanged()
{
    const auto now = getAllProperties();
    juce::StringPairArray changed (false); // keys keep their case, as the file's
    juce::StringArray removed;

    for (int i = 0; i < now.size(); ++i)
    {
        const auto& key = now.getAllKeys()[i];
        if (! lastRead.containsKey (key) || lastRead[key] != now.getAllValues()[i])
            changed.set (key, now.getAllValues()[i]);
    }
    for (const auto& key : lastRead.getAllKeys())
        if (! now.containsKey (key))
            removed.add (key);

    update ([changed, removed] (juce::XmlElement& properties)
    {
        for (int i = 0; i < changed.size(); ++i)
            setValueText (properties, changed.getAllKeys()[i], changed.getAllValues()[i]);
        for (const auto& key : removed)
            removeKey (properties, key);
    });
}

void SettingsFile::update (const Edit& edit)
{
    const juce::ScopedLock sl (getLock());
    const WriterLock writerLock (file);

    juce::XmlElement properties (propertiesTag);
    const bool writable = readLocked (properties);
    const auto before = textOf (properties);

    for (const auto& e : unwritten)
        e (properties);
    if (edit)
        edit (properties);

    if (textOf (properties) != before || ! writable)
    {
        const bool written = writable && properties.writeTo (file, {});
        if (written)
            unwritten.clear();
        else if (edit)
            unwritten.push_back (edit);
    }

    takeValues (properties);
}

bool SettingsFile::readLocked (juce::XmlElement& properties)
{
    std::string bytes;
    bool whole = true;
    const auto result = readRegularFile (file, maxFileBytes, bytes, whole);
    if (result == ReadResult::missing)
        return true;
    if (result == ReadResult::directory)
        return false; // not a file to set aside, and nothing can be written in its place

    if (result == ReadResult::read && whole)
    {
        if (auto xml = parseChecked (bytes))
        {
            properties = *xml;
            return true;
        }
    }

    // Damaged or refused: kept beside, and what can be read of it becomes the new file.
    std::unique_ptr<juce::XmlElement> salvaged;
    if (result == ReadResult::read)
    {
        if (! whole)
            bytes.resize ((size_t) salvageBytes);
        salvaged = parseChecked (SettingsFileSalvage::readableText (SettingsFileSalvage::asUtf8 (bytes)));
    }

    if (salvaged != nullptr)
        properties = *salvaged;

    if (! setAside (file))
        return false;

    if (salvaged != nullptr)
        properties.writeTo (file, {});
    return true;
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
    const auto local = contentOf (list);

    // This list's own changes since it and the file last agreed.
    std::map<juce::String, juce::String> put;
    std::set<juce::String> gone, blacklisted, unblacklisted;
    for (const auto& [key, text] : local.texts)
    {
        const auto base = listBase.find (key);
        if (base == listBase.end() || base->second != text)
            put[key] = text;
    }
    for (const auto& [key, text] : listBase)
        if (local.texts.count (key) == 0)
            gone.insert (key);
    for (const auto& f : local.blacklist)
        if (blacklistBase.count (f) == 0)
            blacklisted.insert (f);
    for (const auto& f : blacklistBase)
        if (local.blacklist.count (f) == 0)
            unblacklisted.insert (f);

    if (put.empty() && gone.empty() && blacklisted.empty() && unblacklisted.empty())
        return;

    updateXml (pluginListKey, [put, gone, blacklisted, unblacklisted] (std::unique_ptr<juce::XmlElement>& value)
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
    });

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

juce::StringArray SettingsFile::takeCrashList()
{
    const auto crashList = crashListFile();
    std::string bytes;
    bool whole = true;
    const auto result = readRegularFile (crashList, maxCrashListBytes, bytes, whole);
    if (result == ReadResult::missing || result == ReadResult::directory)
        return {};

    juce::StringArray files;
    bool complete = result == ReadResult::read && whole;

    if (result == ReadResult::read)
    {
        auto text = SettingsFileSalvage::asUtf8 (bytes);
        if (! whole)
            text.resize (text.rfind ('\n') == std::string::npos ? 0 : text.rfind ('\n'));

        size_t start = 0;
        while (start < text.size())
        {
            auto end = text.find ('\n', start);
            if (end == std::string::npos)
                end = text.size();
            auto line = text.substr (start, end - start);
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            if (! line.empty())
            {
                if (files.size() == maxCrashListLines)
                {
                    complete = false;
                    break;
                }
                files.add (juce::String::fromUTF8 (line.data(), (int) line.size()));
            }
            start = end + 1;
        }
    }

    if (complete)
        crashList.deleteFile();
    else
        setAside (crashList);
    return files;
}
