#include "PresetLocations.h"

#include <unistd.h>

PresetFolders platformPresetFolders (const SystemFolders& system)
{
    return presetFoldersInDocuments (system);
}

bool isWritableFolder (const juce::File& existingFolder)
{
    // The framework's own check says yes to any administrator; access() answers for this process
    // as it stands, a read-only mount included, and writes nothing to find out.
    return ::access (existingFolder.getFullPathName().toRawUTF8(), W_OK | X_OK) == 0;
}
