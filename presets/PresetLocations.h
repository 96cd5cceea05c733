#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/**
    The two folders a store keeps presets in: the documents folder shared by all users of the
    computer and the user's own. Both are listed; a preset in both is the user's own copy. Nothing
    is created or written in either until a preset is saved.
*/
struct PresetFolders
{
    /** Whether a preset could be saved into folder, which need not exist yet. */
    using WriteCheck = std::function<bool (const juce::File& folder)>;

    /** The shared folder and the user's own; canWrite decides where saves go (canWriteInto if
        not given). Either folder may be juce::File() for none. */
    PresetFolders (const juce::File& sharedFolder, const juce::File& ownFolder, WriteCheck canWrite = {});

    /** One folder that is both the shared and the user's own (tests, kx7ctl --preset-folder).
        Not explicit, so that a caller that names one folder keeps doing so. */
    PresetFolders (const juce::File& onlyFolder);

    /** True if this process could create files in folder, or could create folder and then files
        in it, without trying: nothing is created or written. The nearest existing folder on the
        way decides; a file on the way, or no folder at all, says no. */
    static bool canWriteInto (const juce::File& folder);

    /** The folder a new preset is saved into: the shared one where it can be written, else the
        user's own. */
    juce::File saveFolder() const;

    /** Both folders for a message: "A" for one folder, "A or B" for two. */
    juce::String describe() const;

    juce::File shared, own;
    WriteCheck canWrite;
};

/**
    Where presets are kept, derived from the base folders the system offers. Each platform's
    layout is a pure function of those folders; the build picks this platform's
    (PresetLocationsPosix.cpp or PresetLocationsWindows.cpp).
*/
struct SystemFolders
{
    juce::File commonDocuments, userDocuments, userApplicationData;

    /** This system's, as the framework finds them. */
    static SystemFolders ofThisSystem();
};

/** The sub-folder that holds the presets inside a documents folder; none for none. */
juce::File presetFolderIn (const juce::File& documentsFolder);

/** Linux: the shared presets in the documents folder of all users, the user's own in theirs. */
PresetFolders presetFoldersInDocuments (const SystemFolders&);

/** Windows: the shared presets in the common documents folder, the user's own beside the
    settings file, in the roaming application-data folder's "Quorlan KX7 Control". */
PresetFolders presetFoldersBesideSettings (const SystemFolders&);

/** The layout of the platform this was built for. */
PresetFolders platformPresetFolders (const SystemFolders&);

/** This system's preset folders: the platform's layout of the folders the framework finds. */
PresetFolders presetFoldersOfThisSystem();

/** Whether this process may create files in an existing folder, asked without writing. */
bool isWritableFolder (const juce::File& existingFolder);
