/*
 * Presents a hardware unit's parameters to a host as an audio processor that leaves the audio
 * itself unchanged. The session holds the parameter tree and the link, while the face decides when
 * the link starts and stops, which editor is shown and which unit is saved. State passes between
 * the host's block and the session's tree in both directions, and needs no call to start the link
 * first.
 */
#include "AudioPluginAudioProcessor.h"

#include "StateBlock.h"

// The face must be declared before the session in the class: members are built in declaration
// order, and the session's initialiser calls the face that was just moved in.
AudioPluginAudioProcessor::AudioPluginAudioProcessor (std::unique_ptr<kx7::ProcessorFace> processorFace, HidBackend& backend)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      face (std::move (processorFace)),
      session (*this, backend, face->choosing())
{
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // The face lets go first; the session then writes what is on its way and closes the unit
    // (its lock with it), so that the next holder finds it free.
    face->stop (session);
}

void AudioPluginAudioProcessor::startLink()
{
    // Reached on each prepareToPlay and each createEditor, so the face can be asked to start more
    // than once on the same session.
    face->start (session);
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

    // Input and output share the buffer, so leaving a channel alone passes it through. Only
    // outputs with no input are silenced; with stereo both ways the loop runs from 2 to 2 and
    // clears nothing.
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
    return face->createEditor (*this, session);
}

bool AudioPluginAudioProcessor::hasEditor() const { return true; }

int AudioPluginAudioProcessor::getNumPrograms() { return 1; }
int AudioPluginAudioProcessor::getCurrentProgram() { return 0; }
void AudioPluginAudioProcessor::setCurrentProgram (int) {}
const juce::String AudioPluginAudioProcessor::getProgramName (int) { return {}; }
void AudioPluginAudioProcessor::changeProgramName (int, const juce::String&) {}

void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    kx7::writeStateBlock (session.getParameterTree(), destData, face->unitToSave (session));
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    juce::String savedUnit;

    // The read runs inside the session's restore and fills savedUnit on the way. If restore
    // returns false, the face is not called and savedUnit is dropped.
    if (session.restore ([&]
                         { return kx7::readStateBlock (session.getParameterTree(), data, sizeInBytes, &savedUnit); }))
        face->restoreUnit (session, savedUnit);
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // Mono to mono and stereo to stereo pass; mono in with stereo out is refused, as is a disabled
    // input.
    return layouts.getMainInputChannelSet() == output;
}
