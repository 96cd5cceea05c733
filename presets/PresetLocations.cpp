/*
 * Works out the shared and the user's own preset folder from the system's base folders, and
 * decides which of them takes a new preset. presetFoldersOfThisSystem() gathers the base folders
 * and hands them to platformPresetFolders(), which applies one of the two layouts built here. An
 * empty juce::File means no folder at each step, so a missing base folder gives a missing preset
 * folder rather than a path made from nothing.
 */
#include "PresetLocations.h"

//==============================================================================
PresetFolders::PresetFolders (const juce::File& sharedFolder, const juce::File& ownFolder, WriteCheck check)
    : shared (sharedFolder),
      own (ownFolder),
      canWrite (check != nullptr ? std::move (check) : WriteCheck (&PresetFolders::canWriteInto))
{
}

// With both folders the same, saveFolder() returns this one whatever the write check says.
PresetFolders::PresetFolders (const juce::File& onlyFolder)
    : PresetFolders (onlyFolder, onlyFolder)
{
}

bool PresetFolders::canWriteInto (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    auto existing = folder;

    // For /a/b/c where only /a exists, this climbs from c through b to /a, whose access then
    // decides.
    while (! existing.exists())
    {
        const auto parent = existing.getParentDirectory();

        // A root is its own parent, so without this stop a path on a missing drive would loop
        // forever.
        if (parent == existing)
            return false;

        existing = parent;
    }

    if (! existing.isDirectory())
        return false;

    return isWritableFolder (existing);
}

juce::File PresetFolders::saveFolder() const
{
    // The shared folder lets every user of the machine see the same presets, but an ordinary
    // user often can neither create nor write it; saving there would fail every time.
    return shared != juce::File() && canWrite (shared) ? shared : own;
}

juce::String PresetFolders::describe() const
{
    // With no shared folder only the user's own is named, and the text is empty if that is missing
    // too.
    if (shared == own || shared == juce::File())
        return own.getFullPathName();

    if (own == juce::File())
        return shared.getFullPathName();

    return shared.getFullPathName() + " or " + own.getFullPathName();
}

//==============================================================================
SystemFolders SystemFolders::ofThisSystem()
{
    return { juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory),
             juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
             juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory) };
}

juce::File presetFolderIn (const juce::File& documentsFolder)
{
    if (documentsFolder == juce::File())
        return {};

    return documentsFolder.getChildFile ("Tolvermar_Audio").getChildFile ("Quorlan_KX7_Control");
}

PresetFolders presetFoldersInDocuments (const SystemFolders& system)
{
    return { presetFolderIn (system.commonDocuments),
             presetFolderIn (system.userDocuments) };
}

PresetFolders presetFoldersBesideSettings (const SystemFolders& system)
{
    // The settings file is <application data>/Quorlan KX7 Control/Quorlan KX7 Control.settings,
    // where the framework puts an application's settings on Windows.
    const auto own = system.userApplicationData == juce::File()
                         ? juce::File()
                         : system.userApplicationData.getChildFile ("Quorlan KX7 Control").getChildFile ("Presets");

    return { presetFolderIn (system.commonDocuments), own };
}

PresetFolders presetFoldersOfThisSystem()
{
    return platformPresetFolders (SystemFolders::ofThisSystem());
}
