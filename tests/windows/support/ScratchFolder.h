#pragma once

#include <juce_core/juce_core.h>

#include <windows.h>

/** The Windows build's ScratchFolder (tests/support/ScratchFolder.h): a new, empty folder in the
    temporary folder, removed with all it holds at the end. CreateDirectory fails on a name that
    exists, so a name is taken in the one step that makes it, as mkdtemp does on Linux. */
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
        const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto candidate = temporary.getChildFile (prefix + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

            if (CreateDirectoryW (candidate.getFullPathName().toWideCharPointer(), nullptr))
                return candidate;
        }

        jassertfalse;
        return {};
    }
};
