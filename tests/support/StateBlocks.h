#pragma once

// Building blocks of damaged and hostile saved states, for the state tests and benchmarks.

#include <juce_core/juce_core.h>

#include <string>

namespace tvr::test
{

inline std::string repeat (const std::string& s, int n)
{
    std::string out;
    out.reserve (s.size() * (size_t) n);
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Elements nested the given number of levels deep.
inline std::string nested (int levels)
{
    return repeat ("<a>", levels) + repeat ("</a>", levels);
}

// The framework's binary XML form written by hand around any text, as a damaged file may hold it;
// its header may declare more bytes than follow.
inline juce::MemoryBlock binaryXmlOf (const std::string& text, int declaredExtra = 0)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size() + 1 + declaredExtra);
    out.write (text.data(), text.size());
    out.writeByte (0);
    out.flush();
    return block;
}

} // namespace tvr::test
