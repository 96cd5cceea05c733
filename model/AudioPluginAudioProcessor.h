#pragma once

#include "device/ParameterBridge.h"
#include "device/UnitHub.h"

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

    /** Writes the "VC2!" block: the parameter tree as one line of XML, and a plug-in's bound
        unit. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a block written by getStateInformation (anything else is ignored) and makes it
        the state the unit is to be given: a recall, sent once the bound unit is open, as one
        paced whole-unit send. Does no device work on the caller's thread; loads in quick
        succession send once. A plug-in also takes the block's bound unit. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    HidControlThread& getHidThread() noexcept { return *link; }
    kx7::ParameterBridge& getBridge() noexcept { return bridge; }

    /** Starts the link to the unit; the first editor or prepareToPlay does, never the
        constructor, so that building the processor (as a host's scan does) touches no unit.
        A plug-in joins the process's hub instead, which starts its link when the instance
        first holds its bound unit. */
    void startLink();

    /** Whether this instance runs inside a host (VST3, LV2, ...): then the processor binds it to
        a unit, not its editor; the program keeps choosing through its window. */
    bool isPlugIn() const noexcept;

    /** A plug-in's binding to its unit. */
    kx7::UnitBinding& getBinding() noexcept { return binding; }

    /** Loads closer together than this are one recall. */
    static constexpr int recallSettleMs = 30;

private:
    // The tree is declared first: the link and the bridge refer to it for their whole life. The
    // link is shared so that, removed while its unit has stopped answering, it can be let go
    // and end by itself.
    juce::AudioProcessorValueTreeState parameters;
    std::shared_ptr<HidControlThread> link;
    kx7::ParameterBridge bridge { parameters, *link };
    kx7::UnitBinding binding { *link };

    // The recall's settling, on the message thread; the last load's callback sends.
    std::atomic<juce::uint32> loads { 0 };
    kx7::CallbackGuard callbacks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};
