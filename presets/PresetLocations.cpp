#include "PresetLocations.h"

SystemFolders SystemFolders::ofThisSystem()
{
    return { juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory),
             juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
             juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory) };
}

PresetFolders presetFoldersInDocuments (const SystemFolders& system)
{
    return { PresetStore::presetFolderIn (system.commonDocuments),
             PresetStore::presetFolderIn (system.userDocuments) };
}

PresetFolders presetFoldersBesideSettings (const SystemFolders& system)
{
    // The settings file is <application data>/Quorlan KX7 Control/Quorlan KX7 Control.settings,
    // where the framework puts an application's settings on Windows.
    const auto own = system.userApplicationData == juce::File()
                         ? juce::File()
                         : system.userApplicationData.getChildFile ("Quorlan KX7 Control").getChildFile ("Presets");

    return { PresetStore::presetFolderIn (system.commonDocuments), own };
}
