#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Owns the processor for the main window and stores its state in the settings. */
class VeltraneEqPluginHolder final
{
public:
    explicit VeltraneEqPluginHolder (juce::PropertySet* settingsToUse, bool takeOwnershipOfSettings = false);
    ~VeltraneEqPluginHolder();

    virtual void createPlugin();
    virtual void deletePlugin();

    /** Stores the processor's state block under "filterState" as the framework's base-64 text. */
    void savePluginState();

    juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }

    static constexpr const char* filterStateKey = "filterState";

private:
    juce::OptionalScopedPointer<juce::PropertySet> settings;
    std::unique_ptr<juce::AudioProcessor> processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltraneEqPluginHolder)
};
