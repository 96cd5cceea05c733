#pragma once

#include "ProcessorFace.h"
#include "UnitSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The application's model: the unit's parameters and the state block they are saved as, on one
    unit session. The face that made it (the program, or a plug-in) says how it is shown and what
    of the unit it keeps. */
class AudioPluginAudioProcessor final : public juce::AudioProcessor
{
public:
    /** A processor shown through the given face, whose link reaches units through the given
        backend (the system's HID library but in tests). */
    explicit AudioPluginAudioProcessor (std::unique_ptr<kx7::ProcessorFace> face, HidBackend& backend = HidBackend::system());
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

    /** Writes the "VC2!" block: the parameter tree as one line of XML, and the unit the face
        keeps with it. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a block written by getStateInformation (anything else is ignored) and makes it
        the state the unit is to be given: a recall, sent once the unit is open, as one paced
        whole-unit send. Does no device work on the caller's thread; loads in quick succession
        send once. The face takes the block's unit if it keeps one. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    kx7::UnitSession& getSession() noexcept { return session; }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return session.getParameterTree(); }
    HidControlThread& getHidThread() noexcept { return session.getLink(); }
    kx7::ParameterBridge& getBridge() noexcept { return session.getBridge(); }
    DeviceManager& getDirectory() noexcept { return session.getDirectory(); }

    /** Starts following the unit, as the face does it; the first editor or prepareToPlay does,
        never the constructor. */
    void startLink();

    static constexpr int recallSettleMs = kx7::UnitSession::recallSettleMs;

private:
    std::unique_ptr<kx7::ProcessorFace> face;
    kx7::UnitSession session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};
