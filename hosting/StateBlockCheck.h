#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The one check that every saved block and text passes before the framework's binary-XML reader,
// XML parser or base-64 decoder sees it: the project block, each hosted plug-in's state text and
// the block it decodes to (which the framework's VST3 hosting reads as binary XML with base-64
// texts inside), and each plug-in description text.
//
// Those readers trust what they are given. The binary-XML reader parses whatever a cut-off block
// still holds; the XML parser reads past the end of text that is not clean UTF-8, recurses once
// per nesting level, and copies an attribute value whole for every entity in it and the name
// table whole for every new attribute name; the base-64 decoder allocates whatever byte count the
// text begins with. So a text is read only when it is clean UTF-8 in the plain form that the
// framework's XML writer produces, within bounds far above anything the plug-in writes.
namespace StateBlockCheck
{

// Nesting levels: the project state is four deep, a hosted VST3 state two, a description one.
constexpr int maxDepth = 16;

// Attributes in one text: the project state holds under 300 (91 parameters, 8 curves, 16 slots,
// 32 places), a description about 15.
constexpr int maxAttributes = 4096;

// Bytes of attribute value before each entity reference, summed over a text: about what the
// parser copies for them. A project's 32 description texts come to a few million.
constexpr juce::int64 maxEntityCopyBytes = juce::int64 (1) << 26;

// Bounds of one check. A text that holds many records (the settings file's plug-in list) needs
// more attributes than the project state: there the distinct names are bounded instead, which is
// what the parser's name table pays for (every new name is inserted into it in order).
struct Limits
{
    int depth = maxDepth;
    int attributes = maxAttributes;
    juce::int64 entityCopyBytes = maxEntityCopyBytes;
    int distinctNames = 0; // element and attribute names; 0: not counted
};

// Whether XML text is clean UTF-8 without a zero byte, holds no DTD, CDATA section or entity but
// the five named ones and numeric character references, and stays within the bounds given.
bool isReadableXmlText (const char* text, size_t numBytes, const Limits& limits = {});
bool isReadableXmlText (const juce::String& text, const Limits& limits = {});

// Whether a block in the framework's binary-XML form is whole (its declared text length fits the
// block) and its text is readable as above.
bool isWholeReadableBlock (const void* data, size_t sizeInBytes);

// Whether text in the framework's base-64 form "<byte count>.<characters>" has a plain decimal
// count that its characters can fill, so that decoding allocates no more than the text's size.
bool isDecodableBase64 (const juce::String& text);

// Whether a hosted plug-in's state block may be handed to its setStateInformation. A block in the
// binary-XML form must be whole and readable, and the "IComponent" and "IEditController" texts
// that the framework's VST3 hosting decodes from it must be decodable; a block in any other form
// is the plug-in's own and passes.
bool isSafeHostedState (const void* data, size_t sizeInBytes);

} // namespace StateBlockCheck
