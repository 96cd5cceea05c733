#include "AudioPluginAudioProcessor.h"

#include "ParameterCatalogue.h"
#include "StateBlock.h"
#include "ui/AudioPluginAudioProcessorEditor.h"

AudioPluginAudioProcessor::AudioPluginAudioProcessor()
    : AudioPluginAudioProcessor (HidBackend::system())
{
}

AudioPluginAudioProcessor::AudioPluginAudioProcessor (HidBackend& backend)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (kx7::stateType), createParameterLayout()),
      link (backend)
{
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // The link's threads go before the bridge they report to.
    link.stop();
}

void AudioPluginAudioProcessor::startLink()
{
    link.start();
}

const juce::String AudioPluginAudioProcessor::getName() const { return "Quorlan KX7 Control"; }

void AudioPluginAudioProcessor::prepareToPlay (double, int)
{
    startLink();
}
void AudioPluginAudioProcessor::releaseResources() {}

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double AudioPluginAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool AudioPluginAudioProcessor::acceptsMidi() const { return false; }
bool AudioPluginAudioProcessor::producesMidi() const { return false; }
bool AudioPluginAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    startLink();
    return new AudioPluginAudioProcessorEditor (*this, parameters, bridge);
}

bool AudioPluginAudioProcessor::hasEditor() const { return true; }

int AudioPluginAudioProcessor::getNumPrograms() { return 1; }
int AudioPluginAudioProcessor::getCurrentProgram() { return 0; }
void AudioPluginAudioProcessor::setCurrentProgram (int) {}
const juce::String AudioPluginAudioProcessor::getProgramName (int) { return {}; }
void AudioPluginAudioProcessor::changeProgramName (int, const juce::String&) {}

void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    kx7::writeStateBlock (parameters, destData);
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    kx7::readStateBlock (parameters, data, sizeInBytes);
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}
