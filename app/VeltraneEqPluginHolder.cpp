#include "VeltraneEqPluginHolder.h"

#include "../model/AudioPluginAudioProcessor.h"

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
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    auto newProcessor = std::make_unique<AudioPluginAudioProcessor>();
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;

    processor = std::move (newProcessor);
}

void VeltraneEqPluginHolder::deletePlugin()
{
    processor = nullptr;
}

void VeltraneEqPluginHolder::savePluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;

    juce::MemoryBlock data;
    processor->getStateInformation (data);
    settings->setValue (filterStateKey, data.toBase64Encoding());
}
