#pragma once

#include "device/HidControlThread.h"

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
    HidControlThread& getHidThread() noexcept { return hidThread; }

private:
    // The tree is declared first: the thread refers to it for its whole life.
    juce::AudioProcessorValueTreeState parameters;
    HidControlThread hidThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};
