#pragma once

#include "ParameterCatalogue.h"
#include "StateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kx7
{
/** The unit's 37 parameters on a bare processor with no editor and no audio, for what needs the
    tree without the front panel (kx7ctl, tests): the tree is built from the catalogue exactly
    as the program builds it, and saves and restores the same state block. */
class ParameterHost final : public juce::AudioProcessor
{
public:
    ParameterHost() = default;

    juce::AudioProcessorValueTreeState state { *this, nullptr, juce::Identifier (stateType), createParameterLayout() };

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
    void getStateInformation (juce::MemoryBlock& block) override { writeStateBlock (state, block); }
    void setStateInformation (const void* data, int size) override { readStateBlock (state, data, size); }
};
} // namespace kx7
