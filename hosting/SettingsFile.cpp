#include "SettingsFile.h"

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

// The pre-parse check's bounds for this file. Its plug-in list holds many attributes, all of a
// few dozen names; the file is four levels deep, five with the presets.
const StateBlockCheck::Limits& fileLimits()
{
    static const StateBlockCheck::Limits limits { StateBlockCheck::maxDepth, std::numeric_limits<int>::max(),
                                                  StateBlockCheck::maxEntityCopyBytes, 256 };
    return limits;
}

// A depth-4 element is one entry of a value's list (a plug-in, a blacklisted file, a preset):
// salvaging drops a damaged entry whole, never keeps a part of one.
constexpr size_t entryDepth = 4;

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

// The bytes as UTF-8, each byte that is not part of a well-formed sequence taken as the Latin-1
// character of that value (the text of a tool that wrote Latin-1), up to the first zero byte.
std::string asUtf8 (const std::string& bytes)
{
    std::string out;
    out.reserve (bytes.size());

    const auto* s = reinterpret_cast<const unsigned char*> (bytes.data());
    const size_t n = bytes.size();

    for (size_t i = 0; i < n;)
    {
        const unsigned c = s[i];
        if (c == 0)
            break;

        size_t length = 0;
        juce::uint32 code = 0, least = 0;
        if (c < 0x80)
            length = 1;
        else if (c >= 0xc2 && c <= 0xdf)
            length = 2, code = c & 0x1f, least = 0x80;
        else if (c >= 0xe0 && c <= 0xef)
            length = 3, code = c & 0x0f, least = 0x800;
        else if (c >= 0xf0 && c <= 0xf4)
            length = 4, code = c & 0x07, least = 0x10000;

        bool wellFormed = length > 0 && i + length <= n;
        for (size_t k = 1; wellFormed && k < length; ++k)
        {
            wellFormed = (s[i + k] & 0xc0) == 0x80;
            code = (code << 6) | (s[i + k] & 0x3f);
        }
        if (length > 1)
            wellFormed = wellFormed && code >= least && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);

        if (wellFormed)
        {
            out.append (bytes, i, length);
            i += length;
        }
        else
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
            ++i;
        }
    }

    return out;
}

std::unique_ptr<juce::XmlElement> parseChecked (const std::string& text)
{
    if (! StateBlockCheck::isReadableXmlText (text.data(), text.size(), fileLimits()))
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (xml == nullptr || ! xml->hasTagName (propertiesTag))
        return {};
    return xml;
}

// Rebuilds what can be read of a damaged file as text that passes the check: every element
// before the damage, closed where the text ends; an entry (or a shallower element) with a
// damaged start tag, or too deep, is left out whole and reading goes on after it; a damaged
// entity in text is left out; declarations, comments and processing instructions are dropped.
class Salvage
{
public:
    explicit Salvage (const std::string& text) : in (text) {}

    std::string run()
    {
        skipProlog();
        if (peek() != '<')
            return {};

        while (p < in.size())
        {
            if (in[p] != '<')
            {
                text();
                continue;
            }

            if (startsWith ("<!--"))
                skipPast ("-->");
            else if (startsWith ("<?"))
                skipPast ("?>");
            else if (startsWith ("<![CDATA["))
                skipPast ("]]>");
            else if (startsWith ("<!"))
                skipPast (">");
            else if (startsWith ("</"))
            {
                if (! skipPast (">"))
                    break;
                if (! open.empty())
                {
                    out += "</" + open.back().name + ">";
                    open.pop_back();
                }
                if (open.empty())
                    return out;
            }
            else
            {
                startTag();
                if (open.empty() && ! out.empty())
                    return out; // the root was an empty element
            }
        }

        // Cut off: an unfinished entry goes, the elements around it are closed.
        if (open.size() >= entryDepth)
        {
            out.resize (open[entryDepth - 1].outStart);
            open.resize (entryDepth - 1);
        }
        while (! open.empty())
        {
            out += "</" + open.back().name + ">";
            open.pop_back();
        }
        return out;
    }

private:
    struct Open
    {
        std::string name;
        size_t outStart;
    };

    void skipProlog()
    {
        for (;;)
        {
            while (p < in.size() && isSpace (in[p]))
                ++p;

            if (startsWith ("<?"))
                skipPast ("?>");
            else if (startsWith ("<!--"))
                skipPast ("-->");
            else if (startsWith ("<!"))
                skipDeclaration();
            else
                return;
        }
    }

    // "<!DOCTYPE ... [ ... ]>": to the '>' outside brackets and quotes.
    void skipDeclaration()
    {
        int brackets = 0;
        char quote = 0;
        for (p += 2; p < in.size(); ++p)
        {
            const char c = in[p];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
            else if (c == '>' && brackets <= 0)
            {
                ++p;
                return;
            }
        }
    }

    void text()
    {
        while (p < in.size() && in[p] != '<')
        {
            if (in[p] == '&')
            {
                const auto length = entityLength();
                if (length == 0)
                {
                    ++p; // the damaged reference's characters stay as plain text after it
                    continue;
                }
                out.append (in, p, length);
                p += length;
            }
            else
            {
                out += in[p++];
            }
        }
    }

    void startTag()
    {
        const size_t depth = open.size() + 1;
        std::string tag = "<";
        ++p;

        std::string name;
        if (! readName (name) || depth > (size_t) StateBlockCheck::maxDepth)
            return dropUnit (0);
        tag += name;

        for (;;)
        {
            while (p < in.size() && isSpace (in[p]))
                ++p;

            if (p >= in.size())
                return dropUnit (0);

            if (startsWith ("/>"))
            {
                p += 2;
                out += tag + "/>";
                return;
            }

            if (in[p] == '>')
            {
                ++p;
                open.push_back ({ name, out.size() });
                out += tag + ">";
                return;
            }

            std::string attribute;
            if (! readName (attribute))
                return dropUnit (0);
            while (p < in.size() && isSpace (in[p]))
                ++p;
            if (peek() != '=')
                return dropUnit (0);
            ++p;
            while (p < in.size() && isSpace (in[p]))
                ++p;

            const char quote = peek();
            if (quote != '"' && quote != '\'')
                return dropUnit (0);
            ++p;

            const size_t valueStart = p;
            for (;;)
            {
                if (p >= in.size())
                    return dropUnit (quote);
                if (in[p] == quote)
                    break;
                if (in[p] == '&')
                {
                    entityCopyBytes += (juce::int64) (p - valueStart);
                    const auto length = entityLength();
                    if (length == 0 || entityCopyBytes > StateBlockCheck::maxEntityCopyBytes)
                        return dropUnit (quote);
                    p += length;
                }
                else
                {
                    ++p;
                }
            }

            tag += " " + attribute + "=" + quote + in.substr (valueStart, p - valueStart) + quote;
            ++p;
        }
    }

    // Leaves out the element whose start tag is being read (within a quoted value when quote is
    // set) or, below an entry, the whole entry; reading goes on after it.
    void dropUnit (char quote)
    {
        // Open elements inside the unit that must still close, besides the pending start tag.
        size_t level = 0;
        if (open.size() >= entryDepth)
        {
            level = open.size() - (entryDepth - 1);
            out.resize (open[entryDepth - 1].outStart);
            open.resize (entryDepth - 1);
        }

        bool pending = true;
        for (;;)
        {
            if (pending)
            {
                bool selfClosing = false;
                for (; p < in.size(); ++p)
                {
                    const char c = in[p];
                    if (quote != 0)
                        quote = c == quote ? 0 : quote;
                    else if (c == '"' || c == '\'')
                        quote = c;
                    else if (c == '>')
                        break;
                    selfClosing = c == '/';
                }
                if (p >= in.size())
                    return;
                ++p;
                pending = false;
                if (! selfClosing)
                    ++level;
            }

            if (level == 0)
                return;

            const auto next = in.find ('<', p);
            if (next == std::string::npos)
            {
                p = in.size();
                return;
            }
            p = next;

            if (startsWith ("<!--"))
                skipPast ("-->");
            else if (startsWith ("<?"))
                skipPast ("?>");
            else if (startsWith ("<![CDATA["))
                skipPast ("]]>");
            else if (startsWith ("<!"))
                skipPast (">");
            else if (startsWith ("</"))
            {
                skipPast (">");
                --level;
            }
            else
            {
                ++p;
                pending = true;
            }
        }
    }

    // The length of one of the references the check accepts at p, or 0.
    size_t entityLength() const
    {
        for (const char* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
            if (startsWith (named))
                return std::strlen (named);

        const auto end = in.find (';', p);
        if (end == std::string::npos || end - p > 12)
            return 0;
        const auto reference = in.substr (p, end - p + 1);
        return StateBlockCheck::isReadableXmlText ("<a v=\"" + reference + "\"/>") ? reference.size() : 0;
    }

    bool readName (std::string& name)
    {
        const size_t start = p;
        while (p < in.size() && isNameChar (in[p]))
            ++p;
        if (p == start)
            return false;

        name.assign (in, start, p - start);
        if (names.count (name) == 0)
        {
            if ((int) names.size() >= fileLimits().distinctNames)
                return false;
            names.insert (name);
        }
        return true;
    }

    bool skipPast (const char* closing)
    {
        const auto at = in.find (closing, p + 1);
        if (at == std::string::npos)
        {
            p = in.size();
            return false;
        }
        p = at + std::strlen (closing);
        return true;
    }

    char peek() const { return p < in.size() ? in[p] : 0; }
    bool startsWith (const char* s) const { return in.compare (p, std::strlen (s), s) == 0; }
    static bool isSpace (char c) { return c == ' ' || (c >= 9 && c <= 13); }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    const std::string& in;
    size_t p = 0;
    std::string out;
    std::vector<Open> open;
    std::set<std::string> names;
    juce::int64 entityCopyBytes = 0;
};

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
// lets every thread of a process in at once (it counts entries) and puts its lock file in a
// folder shared by all users. A lock that cannot be had within lockWait (a peer stopped while
// writing, a file system without locks) is gone without: the write still merges what it reads.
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
    if (value.trimStart().startsWithChar ('<') && StateBlockCheck::isReadableXmlText (value, fileLimits()))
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
    juce::StringPairArray changed;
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
        salvaged = parseChecked (Salvage (asUtf8 (bytes)).run());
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
    juce::StringPairArray values;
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
        auto text = asUtf8 (bytes);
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
