/*
 * Makes the processor with the program's own face on construction, and on request writes its state
 * as text into the settings.
 */
#include "VeltraneEqPluginHolder.h"

#include "ProgramFace.h"

#include "model/AudioPluginAudioProcessor.h"

VeltraneEqPluginHolder::VeltraneEqPluginHolder (juce::PropertySet* settingsToUse, bool takeOwnershipOfSettings)
    : settings (settingsToUse, takeOwnershipOfSettings)
{
    createPlugin();
}

VeltraneEqPluginHolder::~VeltraneEqPluginHolder()
{
    deletePlugin();
}

void VeltraneEqPluginHolder::createPlugin()
{
    processor = std::make_unique<AudioPluginAudioProcessor> (std::make_unique<ProgramFace>());
}

void VeltraneEqPluginHolder::deletePlugin()
{
    processor = nullptr;
}

void VeltraneEqPluginHolder::savePluginState()
{
    // With no settings, or after deletePlugin, nothing is written and the value stored before
    // stays.
    if (settings == nullptr || processor == nullptr)
        return;

    juce::MemoryBlock data;
    processor->getStateInformation (data);
    settings->setValue (filterStateKey, data.toBase64Encoding());
}
