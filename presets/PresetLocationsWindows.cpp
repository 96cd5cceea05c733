#include "PresetLocations.h"

PresetFolders platformPresetFolders (const SystemFolders& system)
{
    return presetFoldersBesideSettings (system);
}

bool isWritableFolder (const juce::File& existingFolder)
{
    // The folder's access rules as they apply to this user.
    return existingFolder.hasWriteAccess();
}
