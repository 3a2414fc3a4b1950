// tvr_engine_dump SCRIPT: runs one engine over a performance script (see EngineScript.h) block
// by block as the processor does and prints every output event as "time BYTES", one per line.
// A bad script is reported as "SCRIPT:LINE: what is wrong" with exit code 1.

#include "EngineScript.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tvr_engine_dump SCRIPT\n";
        return 2;
    }

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! file.existsAsFile())
    {
        std::cerr << argv[1] << ": no such file\n";
        return 1;
    }

    tvr::test::EngineScript script;
    juce::String error;
    if (! tvr::test::parseEngineScript (file.loadFileAsString(), script, error))
    {
        // "line N: ..." becomes "SCRIPT:N: ..."
        std::cerr << argv[1] << ":" << error.fromFirstOccurrenceOf ("line ", false, false) << "\n";
        return 1;
    }

    for (const auto& line : tvr::test::runEngineScript (script))
        std::cout << line << "\n";

    return 0;
}
