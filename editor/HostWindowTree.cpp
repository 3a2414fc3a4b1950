#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostWindowTree.h"

#if JUCE_LINUX || JUCE_BSD
namespace hostWindowTree
{
using XSymbols = juce::X11Symbols;

::Window parentOf (::Display* d, ::Window window, ::Window& root)
{
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XSymbols::getInstance()->xQueryTree (d, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XSymbols::getInstance()->xFree (children);
    return parent;
}

std::vector<unsigned long> property (::Display* d, ::Window window, const char* name, Atom type)
{
    std::vector<unsigned long> items;
    const auto atom = XSymbols::getInstance()->xInternAtom (d, name, True);
    if (atom == None)
        return items;

    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XSymbols::getInstance()->xGetWindowProperty (d, window, atom, 0, 64, False, type, &actualType, &format,
                                                     &count, &remaining, &data) == Success
        && data != nullptr)
    {
        if (format == 32)
            items.assign ((unsigned long*) data, (unsigned long*) data + count);
        XSymbols::getInstance()->xFree (data);
    }
    return items;
}

::Window topLevelAbove (::Display* d, ::Window window)
{
    const auto wmState = XSymbols::getInstance()->xInternAtom (d, "WM_STATE", True);
    ::Window root = 0, top = 0;
    for (auto w = parentOf (d, window, root); w != 0 && w != root; w = parentOf (d, w, root))
    {
        top = w;
        if (wmState != None && ! property (d, w, "WM_STATE", wmState).empty())
            return w;
    }
    return top;
}
} // namespace hostWindowTree
#endif
