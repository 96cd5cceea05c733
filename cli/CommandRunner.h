#pragma once

#include "CommandLine.h"
#include "CommandSession.h"

#include "model/ChannelParameters.h"
#include "model/ParameterCatalogue.h"
#include "presets/PresetStore.h"

namespace kx7ctl
{
/** Carries out one command line against one unit, printing results on standard output and
    each error as one line on standard error. */
class CommandRunner final
{
public:
    explicit CommandRunner (const CommandLine& commandLineToRun);

    /** Runs the command; returns the exit status. Needs the message manager on this thread. */
    int run();

    static void printLine (const juce::String& line);
    static void printError (const juce::String& message);

private:
    Outcome list();
    Outcome get();
    Outcome set();
    Outcome load();
    Outcome save();
    Outcome watch();

    /** Looks up names given on the command line; an unknown one is a usage error. */
    Outcome findParameters (const juce::StringArray& names, juce::Array<const kx7::ParameterInfo*>& found);

    juce::RangedAudioParameter& parameterOf (const kx7::ParameterInfo& info);
    juce::String describe (const kx7::ParameterInfo& info, float value);
    float currentValue (const kx7::ParameterInfo& info);
    Outcome openUnit();

    /** The folder given with --preset-folder, or the app's two. */
    PresetFolders presetFolder() const;

    /** Whether a preset file, just loaded into the tree, holds every value of a channel, each
        one the unit can take, and whether the tree now holds just those. */
    Outcome checkStoredValues (const PresetStore::StoredValues& values, const juce::String& channel);

    const CommandLine& commandLine;
    CommandSession session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandRunner)
};
} // namespace kx7ctl
