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
      link (std::make_shared<HidControlThread> (backend))
{
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // What is on its way to the unit still goes, paced, for a bounded time, and the unit is
    // closed (its lock with it) before the hub gives it to the next instance. A host may remove
    // an instance on any thread, so a unit that has stopped answering does not hold it: the
    // link is let go and ends once the call under way returns.
    if (! link->stopWithin (HidControlThread::finishBoundMs))
        HidControlThread::keepUntilEnded (link);

    binding.stop();

    // The threads have stopped: no callback of this instance is posted any more, and none runs
    // from here on. One under way on the message thread is waited for.
    callbacks.close();
}

bool AudioPluginAudioProcessor::isPlugIn() const noexcept
{
    return wrapperType != wrapperType_Standalone && wrapperType != wrapperType_Undefined;
}

void AudioPluginAudioProcessor::startLink()
{
    // A plug-in's link starts when its binding first holds a unit in the hub.
    if (isPlugIn())
        binding.start();
    else
        link->start();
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
    return new AudioPluginAudioProcessorEditor (*this, parameters, bridge, {}, isPlugIn() ? &binding : nullptr);
}

bool AudioPluginAudioProcessor::hasEditor() const { return true; }

int AudioPluginAudioProcessor::getNumPrograms() { return 1; }
int AudioPluginAudioProcessor::getCurrentProgram() { return 0; }
void AudioPluginAudioProcessor::setCurrentProgram (int) {}
const juce::String AudioPluginAudioProcessor::getProgramName (int) { return {}; }
void AudioPluginAudioProcessor::changeProgramName (int, const juce::String&) {}

void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    kx7::writeStateBlock (parameters, destData, isPlugIn() ? binding.getBoundSerial() : juce::String());
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The loaded values are not sent one by one as they land: the recall sends them whole.
    juce::String boundUnit;

    if (! bridge.restore ([&]
                          { return kx7::readStateBlock (parameters, data, sizeInBytes, &boundUnit); }))
        return;

    if (isPlugIn())
        binding.restore (boundUnit);

    // A load waits a moment for the next one, then the unit, if it is open, gets the last one;
    // a unit not open gets it when it opens (the bridge sends it then).
    const auto load = ++loads;
    callbacks.callAfterDelay (recallSettleMs, [this, load]
                              {
                                  if (load == loads.load())
                                      bridge.sendPendingRecall(); });
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}
