// The check that every saved block and text passes before the framework's readers see it: what
// the framework's own writers produce passes, anything that its parser or decoder would read
// unsafely or slowly does not.

#include "StateBlockCheck.h"
#include "StateBlocks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using tvr::test::binaryXmlOf;
using tvr::test::nested;
using tvr::test::repeat;

namespace
{

std::string withAttributes (int count, bool sameName = false)
{
    std::string out = "<a";
    for (int i = 0; i < count; ++i)
        out += " n" + (sameName ? std::string() : std::to_string (i)) + "=\"1\"";
    return out + "/>";
}

bool readable (const std::string& text)
{
    return StateBlockCheck::isReadableXmlText (text.data(), text.size());
}

} // namespace

TEST (StateBlockCheck, TextTheFrameworksWritersProducePasses)
{
    // A project state as the framework writes it, a description with its escaped line breaks, and
    // the forms the parser skips between the parts of a document.
    juce::XmlElement root ("PARAMS");
    auto* param = root.createNewChildElement ("PARAM");
    param->setAttribute ("id", "window");
    param->setAttribute ("value", 5.0);
    root.createNewChildElement ("CURVES")->setAttribute ("lane0", "0.00000:0.30000:0.00000,1.00000:0.55000:0.00000");
    auto* place = root.createNewChildElement ("RACK")->createNewChildElement ("SLOT")->createNewChildElement ("INSTRUMENT");
    place->setAttribute ("description", "<?xml version=\"1.0\"?>\r\n<PLUGIN name=\"A & 'B'\" file=\"/x/\xc3\xa9.vst3\"/>");
    place->setAttribute ("state", "4.AAAAAAA");
    auto* hosted = root.createNewChildElement ("VST3PluginState")->createNewChildElement ("IComponent");
    hosted->addTextElement ("12.AbCdEfGhIjKlMnOp+.");

    for (const auto& text : { root.toString().toStdString(),
                              root.toString (juce::XmlElement::TextFormat().singleLine()).toStdString(),
                              std::string ("<a x='1' y = \"2\" ><!-- c --><?pi x?> text &amp;&#13;&#x1F600;<b\n/></a> trailing"),
                              nested (StateBlockCheck::maxDepth),
                              withAttributes (StateBlockCheck::maxAttributes),
                              "<a v=\"" + repeat ("&lt;", 2000) + "\"/>" })
        EXPECT_TRUE (readable (text)) << text.substr (0, 200);
}

TEST (StateBlockCheck, TextTheParserWouldReadUnsafelyOrSlowlyIsRefused)
{
    const std::pair<std::string, std::string> cases[] = {
        { "empty", "" },
        { "not XML", "hello" },
        { "one level too deep", nested (StateBlockCheck::maxDepth + 1) },
        { "40,000 levels", nested (40000) },
        { "deep inside a closed sibling", "<a><b/>" + nested (StateBlockCheck::maxDepth) + "</a>" },
        { "closes inside a comment do not count", "<a><!-- " + repeat ("</a>", 20) + " -->" + nested (StateBlockCheck::maxDepth) + "</a>" },
        { "one attribute too many", withAttributes (StateBlockCheck::maxAttributes + 1) },
        { "one attribute name too many", withAttributes (StateBlockCheck::maxAttributes + 1, true) },
        { "400,000 entities in one value", "<a v=\"" + repeat ("&amp;", 400000) + "\"/>" },
        { "entities after a long value", "<a v=\"" + std::string (1 << 20, 'x') + repeat ("&amp;", 100) + "\"/>" },
        { "a DTD", "<!DOCTYPE a [<!ENTITY e \"<b/>\">]><a>&e;</a>" },
        { "a CDATA section", "<a><![CDATA[x]]></a>" },
        { "an entity a DTD would name", "<a v=\"&e;\"/>" },
        { "an entity in upper case", "<a v=\"&AMP;\"/>" },
        { "a lone ampersand", "<a>&</a>" },
        { "character zero", "<a v=\"&#0;\"/>" },
        { "a surrogate", "<a v=\"&#xD800;\"/>" },
        { "beyond Unicode", "<a v=\"&#1114112;\"/>" },
        { "a reference without digits", "<a v=\"&#x;\"/>" },
        { "a reference without its semicolon", "<a v=\"&#65\"/>" },
        { "a reference that swallows the quote", "<a v=\"&#x41\"/><b/>" },
        { "text ending in a lead byte", "<VST3PluginState>x\xf4" },
        { "a stray continuation byte", "<a v=\"\x9f\"/>" },
        { "a zero byte", std::string ("<a v=\"x\0\"/>", 9) },
        { "an element that does not end", "<a><b/>" },
        { "a value that does not end", "<a v=\"1" },
        { "a comment that does not end", "<a><!-- x" },
        { "a close tag that does not end", "<a></a" },
        { "an attribute without a value", "<a b/>" },
        { "an unquoted value", "<a b=1/>" },
        { "a gap after the bracket", "< a/>" },
        { "a name beyond ASCII", "<\xc3\xa9/>" },
    };

    for (const auto& [what, text] : cases)
        EXPECT_FALSE (readable (text)) << what;
}

TEST (StateBlockCheck, LimitsOfItsOwnBoundAttributesAndDistinctNames)
{
    // Many attributes of few names pass where the names are bounded instead; one name more
    // (element or attribute) than allowed does not.
    StateBlockCheck::Limits limits;
    limits.attributes = 1 << 20;
    limits.distinctNames = 4; // a, b, n and m
    const auto check = [&] (const std::string& text) { return StateBlockCheck::isReadableXmlText (text.data(), text.size(), limits); };

    EXPECT_TRUE (check ("<a>" + repeat ("<b n=\"1\" m=\"2\"/>", 100000) + "</a>"));
    EXPECT_FALSE (check ("<a><b n=\"1\" m=\"2\"/><c/></a>"));
    EXPECT_FALSE (check (withAttributes (4)));
    EXPECT_FALSE (readable ("<a>" + repeat ("<b n=\"1\" m=\"2\"/>", 100000) + "</a>")) << "the default bounds stay";
}

TEST (StateBlockCheck, ABinaryXmlBlockMustBeWholeAndReadable)
{
    juce::MemoryBlock saved;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("PARAMS"), saved);
    EXPECT_TRUE (StateBlockCheck::isWholeReadableBlock (saved.getData(), saved.getSize()));
    EXPECT_TRUE (StateBlockCheck::isWholeReadableBlock (binaryXmlOf ("<a/>").getData(), 13));

    EXPECT_FALSE (StateBlockCheck::isWholeReadableBlock (saved.getData(), saved.getSize() - 2)) << "cut off";
    EXPECT_FALSE (StateBlockCheck::isWholeReadableBlock (nullptr, 0));
    const auto longer = binaryXmlOf ("<a/>", 1);
    EXPECT_FALSE (StateBlockCheck::isWholeReadableBlock (longer.getData(), longer.getSize())) << "declares more than it holds";
    auto otherMagic = binaryXmlOf ("<a/>");
    otherMagic[0] = 'X';
    EXPECT_FALSE (StateBlockCheck::isWholeReadableBlock (otherMagic.getData(), otherMagic.getSize()));
    const auto deep = binaryXmlOf (nested (40000));
    EXPECT_FALSE (StateBlockCheck::isWholeReadableBlock (deep.getData(), deep.getSize()));
}

TEST (StateBlockCheck, ABase64TextMustHaveAPlainCountItsCharactersCanFill)
{
    juce::MemoryBlock bytes (100);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) (i * 37);
    for (const auto& block : { bytes, juce::MemoryBlock (1), juce::MemoryBlock() })
        EXPECT_TRUE (StateBlockCheck::isDecodableBase64 (block.toBase64Encoding())) << block.getSize();

    for (const char* text : { "", ".", "12", "-1.", "-5.AAAA", "+5.AAAA", " 5.AAAA", "5e3.AAAA", "0x10.AA",
                              "2000000000.", "2147483648.AAAA", "99999999999.", "4294967295.AAAA", "9.AAAA" })
        EXPECT_FALSE (StateBlockCheck::isDecodableBase64 (text)) << text;
}

TEST (StateBlockCheck, AHostedStateIsCheckedAsTheFrameworksVst3HostingReadsIt)
{
    const auto inner = [] (const std::string& component, const std::string& controller = "0.")
    {
        return binaryXmlOf ("<VST3PluginState><IComponent>" + component + "</IComponent><IEditController>"
                          + controller + "</IEditController></VST3PluginState>");
    };
    const auto passes = [] (const juce::MemoryBlock& block)
    {
        return StateBlockCheck::isSafeHostedState (block.getData(), block.getSize());
    };

    EXPECT_TRUE (passes (inner (juce::MemoryBlock (40, true).toBase64Encoding().toStdString())));
    EXPECT_TRUE (passes (juce::MemoryBlock ("raw bytes of another form", 25))) << "not binary XML: the plug-in's own";

    EXPECT_FALSE (passes (inner ("-1.")));
    EXPECT_FALSE (passes (inner ("2000000000.")));
    EXPECT_FALSE (passes (inner ("4.AAAAAA", "-1.")));
    EXPECT_FALSE (passes (binaryXmlOf ("<VST3PluginState>x\xf4")));
    EXPECT_FALSE (passes (binaryXmlOf ("<VST3PluginState>" + nested (40000) + "</VST3PluginState>")));
}
