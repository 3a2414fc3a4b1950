#include "StateBlockCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace StateBlockCheck
{
namespace
{

constexpr juce::uint32 binaryXmlMagic = 0x21324356;

// Walks XML text the way the framework's parser does (XmlDocument: white space, comments and
// processing instructions skipped between the parts of a tag and between elements, the first
// element read, anything after it ignored), refusing whatever that parser would read by another
// rule, so that what it counts is what the parser will meet. Iterative: no recursion per level.
class XmlScan
{
public:
    XmlScan (const char* text, size_t numBytes, const Limits& l) : p (text), end (text + numBytes), limits (l) {}

    bool document()
    {
        if (! skipSpace() || startsWith ("<!") || peek() != '<')
            return false;

        for (;;)
        {
            // At the '<' of a start tag.
            ++p;
            if (! isNameChar (peek()) || ! name())
                return false;

            if (++depth > limits.depth)
                return false;

            bool hasContent = false;
            for (;;)
            {
                if (! skipSpace())
                    return false;

                if (startsWith ("/>"))
                {
                    p += 2;
                    break;
                }

                if (peek() == '>')
                {
                    ++p;
                    hasContent = true;
                    break;
                }

                if (! isNameChar (peek()) || ! name())
                    return false;
                if (! skipSpace() || peek() != '=')
                    return false;
                ++p;
                if (! skipSpace())
                    return false;
                const char quote = peek();
                if ((quote != '"' && quote != '\'') || ++attributes > limits.attributes)
                    return false;
                ++p;
                if (! quotedValue (quote))
                    return false;
            }

            // An empty element is closed at once; otherwise its content follows. Then the content
            // of the innermost open element, up to a child's start tag or to its close tag, which
            // returns to the parent's content, until the document element is closed.
            if (! hasContent && --depth == 0)
                return true;

            for (;;)
            {
                if (! content())
                    return false;
                if (peek (1) != '/')
                    break; // a child's start tag
                const auto* close = static_cast<const char*> (std::memchr (p, '>', (size_t) (end - p)));
                if (close == nullptr)
                    return false;
                p = close + 1;
                if (--depth == 0)
                    return true;
            }
        }
    }

private:
    // Skips text and comments until the next tag; stops at "</" or at a start tag's '<'.
    bool content()
    {
        for (;;)
        {
            while (p < end && *p != '<')
            {
                if (*p == '&')
                {
                    if (! entity())
                        return false;
                }
                else
                {
                    ++p;
                }
            }

            if (p == end)
                return false;

            if (startsWith ("<!--") || startsWith ("<?"))
            {
                if (! skipSpace())
                    return false;
                continue;
            }

            if (peek (1) == '/')
                return true;

            return peek (1) != '!';
        }
    }

    bool quotedValue (char quote)
    {
        const char* start = p;
        while (p < end)
        {
            if (*p == quote)
            {
                ++p;
                return true;
            }

            if (*p == '&')
            {
                // The parser appends to the value at every entity, copying what it holds so far.
                entityCopyBytes += p - start;
                if (entityCopyBytes > limits.entityCopyBytes || ! entity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
        return false;
    }

    // One of "&amp;", "&quot;", "&apos;", "&lt;", "&gt;", "&#digits;" or "&#xhexdigits;" naming a
    // character that is neither zero nor a surrogate; anything else the parser would resolve
    // through a DTD or read with a rule of its own.
    bool entity()
    {
        for (const char* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        {
            if (startsWith (named))
            {
                p += std::strlen (named);
                return true;
            }
        }

        if (peek (1) != '#')
            return false;

        p += 2;
        const bool hex = peek() == 'x';
        if (hex)
            ++p;

        juce::int64 code = 0;
        int digits = 0;
        for (; p < end && *p != ';'; ++p)
        {
            const int value = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p)
                                  : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
            if (value < 0 || ++digits > 8)
                return false;
            code = code * (hex ? 16 : 10) + value;
        }

        if (p == end || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        ++p;
        return true;
    }

    // White space, comments and processing instructions, as the parser skips them; false for one
    // that does not end.
    bool skipSpace()
    {
        for (;;)
        {
            while (p < end && isSpace (*p))
                ++p;

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    bool skipPast (size_t opening, const char* closing)
    {
        const auto length = std::strlen (closing);
        for (const char* q = p + opening; q + length <= end; ++q)
        {
            if (std::memcmp (q, closing, length) == 0)
            {
                p = q + length;
                return true;
            }
        }
        return false;
    }

    // Skips a name; false when it is one more distinct name than the limit allows.
    bool name()
    {
        const char* start = p;
        while (isNameChar (peek()))
            ++p;

        if (limits.distinctNames <= 0)
            return true;
        names.insert (std::string_view (start, (size_t) (p - start)));
        return (int) names.size() <= limits.distinctNames;
    }

    char peek (size_t k = 0) const { return (size_t) (end - p) > k ? p[k] : 0; }

    bool startsWith (const char* s) const
    {
        const auto length = std::strlen (s);
        return (size_t) (end - p) >= length && std::memcmp (p, s, length) == 0;
    }

    static bool isSpace (char c) { return c == ' ' || (c >= 9 && c <= 13); }

    // The parser's name characters within ASCII; names beyond ASCII are refused.
    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    const char* p;
    const char* const end;
    const Limits& limits;
    std::unordered_set<std::string_view> names;
    int depth = 0;
    int attributes = 0;
    juce::int64 entityCopyBytes = 0;
};

} // namespace

bool isReadableXmlText (const char* text, size_t numBytes, const Limits& limits)
{
    if (text == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return false;

    if (std::memchr (text, 0, numBytes) != nullptr || ! juce::CharPointer_UTF8::isValidString (text, (int) numBytes))
        return false;

    return XmlScan (text, numBytes, limits).document();
}

bool isReadableXmlText (const juce::String& text, const Limits& limits)
{
    return isReadableXmlText (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
}

bool isWholeReadableBlock (const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 8 || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
        return false;

    const auto declared = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared > sizeInBytes - 8)
        return false;

    // The framework's writer counts the zero byte it ends the text with.
    const auto* text = static_cast<const char*> (data) + 8;
    auto length = declared;
    while (length > 0 && text[length - 1] == 0)
        --length;

    return isReadableXmlText (text, length);
}

bool isDecodableBase64 (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');
    if (dot <= 0 || dot > 10 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return false;

    const auto count = text.substring (0, dot).getLargeIntValue();
    const auto characters = (juce::int64) text.length() - dot - 1;
    return count <= std::numeric_limits<int>::max() && count <= characters * 6 / 8 + 1;
}

bool isSafeHostedState (const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
        return true;

    if (sizeInBytes > (size_t) std::numeric_limits<int>::max() || ! isWholeReadableBlock (data, sizeInBytes))
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) sizeInBytes);
    if (xml == nullptr)
        return true;

    for (const char* name : { "IComponent", "IEditController" })
        if (const auto* element = xml->getChildByName (name))
            if (! isDecodableBase64 (element->getAllSubText()))
                return false;

    return true;
}

} // namespace StateBlockCheck
