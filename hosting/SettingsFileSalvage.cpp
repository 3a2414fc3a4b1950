#include "SettingsFileSalvage.h"

#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace SettingsFileSalvage
{
namespace
{

// A depth-4 element is one entry of a value's list (a plug-in, a blacklisted file, a preset):
// salvaging drops a damaged entry whole, never keeps a part of one.
constexpr size_t entryDepth = 4;

// From the '&' to the ';' of the longest reference the check accepts: "&#x" and eight digits.
constexpr size_t maxReferenceLength = 12;

// One pass over the text for readableText: a stack of the open elements, each with where its
// start tag begins in the output, so that a damaged or unfinished one can be taken out again.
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

            if (skipMarkup())
                continue;
            if (startsWith ("</"))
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

            if (skipMarkup())
                continue;
            if (startsWith ("</"))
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

        // The search for the ';' goes no further than the longest reference, so a run of bare '&'
        // costs its length, not its square.
        size_t end = p + 1;
        while (end < in.size() && end - p < maxReferenceLength && in[end] != ';')
            ++end;
        if (end >= in.size() || in[end] != ';')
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
            if ((int) names.size() >= limits().distinctNames)
                return false;
            names.insert (name);
        }
        return true;
    }

    // Skips a comment, processing instruction, CDATA section or declaration at p; false when
    // none starts there.
    bool skipMarkup()
    {
        if (startsWith ("<!--"))
            skipPast ("-->");
        else if (startsWith ("<?"))
            skipPast ("?>");
        else if (startsWith ("<![CDATA["))
            skipPast ("]]>");
        else if (startsWith ("<!"))
            skipPast (">");
        else
            return false;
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

} // namespace

// The pre-parse check's bounds for this file. Its plug-in list holds many attributes, all of a
// few dozen names; the file is four levels deep, five with the presets.
const StateBlockCheck::Limits& limits()
{
    static const StateBlockCheck::Limits limits { StateBlockCheck::maxDepth, std::numeric_limits<int>::max(),
                                                  StateBlockCheck::maxEntityCopyBytes, 256 };
    return limits;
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

std::string readableText (const std::string& text)
{
    return Salvage (text).run();
}

} // namespace SettingsFileSalvage
