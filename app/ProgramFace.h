#pragma once

#include "model/ProcessorFace.h"

/**
    The program's rules for its unit: its own detection thread follows the unit, the one unit
    attached when the window opens is chosen by itself, and the unit chosen is the user's to
    choose each time the program starts (the settings keep the parameters, not the unit).
*/
class ProgramFace final : public kx7::ProcessorFace
{
public:
    DeviceManager::ChoosingByItself choosing() const override;
    void start (kx7::UnitSession& session) override;
    void stop (kx7::UnitSession& session) override;
    juce::String unitToSave (kx7::UnitSession&) override { return {}; }
    void restoreUnit (kx7::UnitSession&, const juce::String&) override {}
    juce::AudioProcessorEditor* createEditor (AudioPluginAudioProcessor& processor, kx7::UnitSession& session) override;
};
