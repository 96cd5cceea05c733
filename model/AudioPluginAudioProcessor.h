#pragma once

#include "device/ParameterBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The application's model: the unit's 37 parameters and the state block they are saved as. */
class AudioPluginAudioProcessor final : public juce::AudioProcessor
{
public:
    AudioPluginAudioProcessor();

    /** A processor whose control thread reaches the unit through the given backend (tests). */
    explicit AudioPluginAudioProcessor (HidBackend& backend);
    ~AudioPluginAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    /** Writes the "VC2!" block: the parameter tree as one line of XML. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a block written by getStateInformation; anything else is ignored. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    HidControlThread& getHidThread() noexcept { return link; }
    kx7::ParameterBridge& getBridge() noexcept { return bridge; }

    /** Starts the link to the unit; the first editor or prepareToPlay does, never the
        constructor, so that building the processor (as a host's scan does) touches no unit. */
    void startLink();

private:
    // The tree is declared first: the link and the bridge refer to it for their whole life.
    juce::AudioProcessorValueTreeState parameters;
    HidControlThread link;
    kx7::ParameterBridge bridge { parameters, link };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};
