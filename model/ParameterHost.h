#pragma once

#include "ParameterCatalogue.h"
#include "StateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kx7
{
/** A processor with no editor and no audio, for what owns the unit's parameters without showing
    them: kx7ctl's unit session, and tests. */
class BareProcessor : public juce::AudioProcessor
{
public:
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
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** The unit's parameters on a bare processor, for what needs the tree alone: the tree is built
    from the catalogue exactly as the program builds it, and saves and restores the same state
    block. */
class ParameterHost final : public BareProcessor
{
public:
    ParameterHost() = default;

    juce::AudioProcessorValueTreeState state { *this, nullptr, juce::Identifier (stateType), createParameterLayout() };

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return state; }

    void getStateInformation (juce::MemoryBlock& block) override { writeStateBlock (state, block); }
    void setStateInformation (const void* data, int size) override { readStateBlock (state, data, size); }
};
} // namespace kx7
