#pragma once

#include <juce_core/juce_core.h>

/** A new, empty folder in the system's temporary folder, removed with all it holds at the end. */
struct ScratchFolder
{
    explicit ScratchFolder (const juce::String& prefix = "kx7-test") : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, {}))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File folder;
};
