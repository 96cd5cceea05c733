#pragma once

#include "UnitSession.h"

class AudioPluginAudioProcessor;

namespace kx7
{
/**
    What differs between the faces the processor is shown through: the program's window and a
    plug-in instance in a host. Whoever makes the processor gives it one; the processor itself
    asks no question about where it runs.
*/
class ProcessorFace
{
public:
    virtual ~ProcessorFace() = default;

    /** How the session's directory chooses a unit by itself. */
    virtual DeviceManager::ChoosingByItself choosing() const = 0;

    /** Starts following the unit: the first editor or prepareToPlay, never the constructor, so
        that making the processor (as a host's scan does) touches no unit. Safe to call again. */
    virtual void start (UnitSession& session) = 0;

    /** Ends following before the session goes; what is on its way still goes with the link. */
    virtual void stop (UnitSession& session) = 0;

    /** The unit written into the saved state with the parameters; empty for none. */
    virtual juce::String unitToSave (UnitSession& session) = 0;

    /** The unit read from a restored state (empty if it names none). */
    virtual void restoreUnit (UnitSession& session, const juce::String& serial) = 0;

    /** The front panel this face shows. */
    virtual juce::AudioProcessorEditor* createEditor (AudioPluginAudioProcessor& processor, UnitSession& session) = 0;
};
} // namespace kx7
