#pragma once

#include "model/ParameterCatalogue.h"
#include "model/StateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The unit's 37 parameters on a bare processor, for the rooms below the real one: the tree
    is built from the catalogue exactly as the program builds it, and nothing else is composed. */
class ParameterTree final : public juce::AudioProcessor
{
public:
    ParameterTree() = default;

    juce::AudioProcessorValueTreeState state { *this, nullptr, juce::Identifier (kx7::stateType), createParameterLayout() };

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return state; }

    const juce::String getName() const override { return "parameters"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& block) override { kx7::writeStateBlock (state, block); }
    void setStateInformation (const void* data, int size) override { kx7::readStateBlock (state, data, size); }
};
