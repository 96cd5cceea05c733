#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

/** A new, empty folder in the system's temporary folder, removed with all it holds at the end.
    It is made under a unique name in one step (mkdtemp): CTest runs test cases in parallel
    processes, and a name picked as free and created later can be picked by two of them. */
struct ScratchFolder
{
    explicit ScratchFolder (const juce::String& prefix = "kx7-test") : folder (makeUnique (prefix)) {}

    ~ScratchFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File folder;

private:
    static juce::File makeUnique (const juce::String& prefix)
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

        if (mkdtemp (pattern.data()) == nullptr)
        {
            jassertfalse;
            return {};
        }

        return juce::File (pattern);
    }
};
