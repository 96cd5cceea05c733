#include "CommandRunner.h"

#include <cstdio>

int main (int argc, char* argv[])
{
    juce::StringArray words;

    for (int i = 1; i < argc; ++i)
        words.add (juce::CharPointer_UTF8 (argv[i]));

    kx7ctl::CommandLine commandLine;
    const auto parsed = kx7ctl::CommandLine::parse (words, commandLine);

    if (! parsed.ok())
    {
        kx7ctl::CommandRunner::printError (parsed.message);
        return parsed.exitCode;
    }

    if (commandLine.help)
    {
        std::fputs (kx7ctl::CommandLine::helpText().toRawUTF8(), stdout);
        return 0;
    }

    if (commandLine.version)
    {
        std::fputs ("kx7ctl " KX7_VERSION "\n", stdout);
        return 0;
    }

    // The message manager only: the tree and the control thread need it, and nothing here opens
    // a window, so no display is needed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return kx7ctl::CommandRunner (commandLine).run();
}
