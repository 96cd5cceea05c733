#pragma once

#include "PresetStore.h"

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

/** Linux: the shared presets in the documents folder of all users, the user's own in theirs. */
PresetFolders presetFoldersInDocuments (const SystemFolders&);

/** Windows: the shared presets in the common documents folder, the user's own beside the
    settings file, in the roaming application-data folder's "Quorlan KX7 Control". */
PresetFolders presetFoldersBesideSettings (const SystemFolders&);

/** The layout of the platform this was built for. */
PresetFolders platformPresetFolders (const SystemFolders&);

/** Whether this process may create files in an existing folder, asked without writing. */
bool isWritableFolder (const juce::File& existingFolder);
