#pragma once

#include "Outcome.h"

namespace kx7ctl
{
/** What the user asked for: a command, its arguments and the options, checked for shape only. */
struct CommandLine
{
    juce::String command;
    juce::StringArray arguments;

    juce::String unitSerialNumber;
    bool unitGiven = false;
    bool json = false;
    juce::String channel;
    juce::String presetFolder;
    bool force = false;
    bool help = false;
    bool version = false;

    /** Reads the words after the program's name. Options may stand before or after the command;
        "--" ends them. */
    static Outcome parse (const juce::StringArray& words, CommandLine& result);

    /** The usage text for --help. */
    static juce::String helpText();

    /** Whether a preset name stays inside the preset folder and on one line: no path separator,
        no control character. */
    static bool isPlainPresetName (const juce::String& name);
};
} // namespace kx7ctl
