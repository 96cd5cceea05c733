/*
 * Gives the processor the program's own choices: the session follows the unit on a thread of its
 * own between start and stop, and the editor made is handed that same session.
 */
#include "ProgramFace.h"

#include "model/AudioPluginAudioProcessor.h"
#include "ui/AudioPluginAudioProcessorEditor.h"

DeviceManager::ChoosingByItself ProgramFace::choosing() const
{
    return DeviceManager::ChoosingByItself::asTheWindowOpens;
}

void ProgramFace::start (kx7::UnitSession& session)
{
    session.startFollowing (kx7::UnitSession::Passes::ownThread);
}

void ProgramFace::stop (kx7::UnitSession& session)
{
    session.stopFollowing();
}

juce::AudioProcessorEditor* ProgramFace::createEditor (AudioPluginAudioProcessor& processor, kx7::UnitSession& session)
{
    return new AudioPluginAudioProcessorEditor (processor, session);
}
