// TavroLuneScanner: scans one VST3 plug-in file for the plug-in's out-of-process scanner.
//
//     TavroLuneScanner <plug-in file or identifier> <result file>
//
// Exit 0: the result file holds one root element whose children are the plug-in descriptions
// found. Any other exit code: nothing was found or the arguments were wrong, and no result file
// was written. The result appears in one rename, so a crash never leaves a partial file behind.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace
{
enum ExitCode
{
    found = 0,
    nothingFound = 1,
    wrongArguments = 2,
    cannotWriteResult = 3
};

int scan (const juce::String& fileOrIdentifier, const juce::File& resultFile)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, fileOrIdentifier);

    if (descriptions.isEmpty())
        return nothingFound;

    juce::XmlElement root ("TVRSCAN");

    for (auto* description : descriptions)
        root.addChildElement (description->createXml().release());

    // Written beside the result under another name, then moved into place.
    juce::TemporaryFile temporary (resultFile);

    if (! root.writeTo (temporary.getFile()) || ! temporary.overwriteTargetFileWithTemporary())
        return cannotWriteResult;

    return found;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3 || *argv[1] == 0 || *argv[2] == 0)
        std::_Exit (wrongArguments);

    const auto fileOrIdentifier = juce::String (juce::CharPointer_UTF8 (argv[1]));
    const auto resultFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[2]));

    // VST3 modules expect their calls on the message thread; this thread becomes it. No message
    // loop ever runs, so nothing here waits on anything but the plug-in itself.
    juce::initialiseJuce_GUI();

    const int code = scan (fileOrIdentifier, resultFile);

    // Leave without unloading the plug-in: its shutdown code can neither crash nor hang the scan
    // once the result is in place.
    std::_Exit (code);
}
