/*
 * Turns the words after the program's name into a CommandLine, or into a usage error. One pass
 * sorts the words into options, which fill the result as they are met, and the rest, whose first
 * word becomes the command. Checks that need the command come after that pass, because an option
 * may stand before it. No parameter name or value is looked up here; that is left to
 * CommandRunner. When parse returns an error the result may be half filled, so callers must look
 * at the Outcome first.
 */
#include "CommandLine.h"

namespace kx7ctl
{
namespace
{
    // A name added here gets past parse, so it also needs a branch in CommandRunner::run, which
    // answers a command it does not know with a usage error. "help" has no branch there because
    // parse turns it into the help flag.
    const juce::StringArray commands { "list", "get", "set", "load", "save", "watch", "help" };

    bool takesOption (const juce::String& command, const juce::String& option)
    {
        if (option == "--json")
            return command == "list" || command == "get";

        if (option == "--channel" || option == "--preset-folder")
            return command == "load" || command == "save";

        if (option == "--force")
            return command == "save";

        // An option with no rule above goes with each command, as --unit does. A new option that
        // suits just some commands needs its own test, or it will be accepted and ignored by the
        // others.
        return true;
    }
} // namespace

// Written by hand: a change to the command list, to takesOption or to the checks in parse has to
// be repeated here.
juce::String CommandLine::helpText()
{
    return "Usage: kx7ctl [--unit SERIAL] COMMAND [ARGUMENTS]\n"
           "\n"
           "Controls a Quorlan KX7 from the command line, with the same model, device link and\n"
           "preset store as Quorlan KX7 Control.\n"
           "\n"
           "Commands:\n"
           "  list [--json]                 the attached units: serial number, path, and whether\n"
           "                                they can be opened (and if not, why)\n"
           "  get [--json] [PARAM...]       the unit's state: all 37 parameters, or those named\n"
           "  set PARAM=VALUE...            sends each value, 22 ms apart; nothing is sent unless\n"
           "                                every pair is valid\n"
           "  load --channel left|right PRESET\n"
           "                                loads a preset and sends the whole channel\n"
           "  save --channel left|right [--force] PRESET\n"
           "                                fetches the unit's state and saves that channel as a\n"
           "                                preset; --force replaces an existing one\n"
           "  watch                         prints each change made on the unit's own controls,\n"
           "                                until interrupted\n"
           "\n"
           "Options:\n"
           "  --unit SERIAL                 the unit to use; needed when several are attached\n"
           "  --json                        one JSON document on standard output (list, get)\n"
           "  --channel left|right          the channel strip a preset is loaded into or saved from\n"
           "  --preset-folder DIR           presets from DIR instead of the app's preset folder\n"
           "  --help                        this text\n"
           "  --version                     the version\n"
           "\n"
           "Values are typed in the parameter's own unit, as in the app's text boxes: gains in dB\n"
           "(gain_lo_left=-3.5), frequencies in Hz (lo_left=100) or kHz (hi_left=10.1kHz), switches\n"
           "as on or off (in_button_left=on). Values between the unit's steps are refused.\n"
           "\n"
           "Exit status: 0 success, 1 a problem with the unit or a file, 2 a usage error.\n"
           "See kx7ctl(1).\n";
}

bool CommandLine::isPlainPresetName (const juce::String& name)
{
    // A name of nothing but spaces counts as empty.
    if (name.trim().isEmpty())
        return false;

    // Both separators are refused on each platform, so "bass/warm" and "bass\warm" fail alike. The
    // last two tests catch tabs, line breaks and DEL.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7f)
            return false;

    return true;
}

Outcome CommandLine::parse (const juce::StringArray& words, CommandLine& result)
{
    // Clears what an earlier parse may have left, so a reused result does not carry over old
    // flags.
    result = {};
    juce::StringArray rest;
    juce::StringArray optionsSeen;
    bool optionsEnded = false;

    for (int i = 0; i < words.size(); ++i)
    {
        auto word = words[i];

        // A lone "-" is an ordinary word. After "--" so is a word with a leading dash, which lets
        // "load --channel left -- -warm" name a preset "-warm".
        if (optionsEnded || ! word.startsWith ("-") || word == "-")
        {
            rest.add (word);
            continue;
        }

        if (word == "--")
        {
            optionsEnded = true;
            continue;
        }

        juce::String value;
        bool hasValue = false;

        // Splits at the first "=", so "--preset-folder=/a=b" gives the value "/a=b". A pair such
        // as gain_lo_left=-3.5 does not start with a dash and has already gone to rest whole.
        if (word.startsWith ("--") && word.containsChar ('='))
        {
            value = word.fromFirstOccurrenceOf ("=", false, false);
            word = word.upToFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        const auto takeValue = [&]() -> bool
        {
            if (hasValue)
                return true;

            if (i + 1 >= words.size())
                return false;

            // Moving i on here also makes the outer loop skip the value, which would otherwise be
            // read again as a command or argument.
            value = words[++i];
            return true;
        };

        if (word == "--help" || word == "-h")
            result.help = true;
        else if (word == "--version")
            result.version = true;
        else if (word == "--json")
            result.json = true;
        else if (word == "--force")
            result.force = true;
        else if (word == "--unit" || word == "--channel" || word == "--preset-folder")
        {
            if (! takeValue())
                return Outcome::usage (word + " needs a value");

            if (word == "--unit")
            {
                result.unitSerialNumber = value;
                // Kept apart from the serial number because "--unit=" gives an empty one, which is
                // not the same as leaving the option out.
                result.unitGiven = true;
            }
            else if (word == "--channel")
            {
                if (value != "left" && value != "right")
                    return Outcome::usage ("--channel takes left or right, not '" + value + "'");

                result.channel = value;
            }
            else
            {
                if (value.isEmpty())
                    return Outcome::usage ("--preset-folder needs a folder");

                result.presetFolder = value;
            }
        }
        else
        {
            return Outcome::usage ("unknown option '" + word + "' (try kx7ctl --help)");
        }

        // Tested once the option is known, so that "--bogus=1" is reported as unknown and
        // "--json=1" as taking no value.
        if (hasValue && (word == "--help" || word == "-h" || word == "--version" || word == "--json" || word == "--force"))
            return Outcome::usage (word + " takes no value");

        optionsSeen.addIfNotAlreadyThere (word);
    }

    // Returns before the command is looked at, so --help works with no command or a wrong one. A
    // faulty option anywhere on the line has already been refused by then.
    if (result.help || result.version)
        return Outcome::fine();

    if (rest.isEmpty())
        return Outcome::usage ("no command given (try kx7ctl --help)");

    result.command = rest[0];
    rest.remove (0);
    result.arguments = rest;

    if (! commands.contains (result.command))
        return Outcome::usage ("unknown command '" + result.command + "' (try kx7ctl --help)");

    if (result.command == "help")
    {
        result.help = true;
        return Outcome::fine();
    }

    // The names were stored without their "=VALUE" part, so "get --channel=left" is refused here
    // under the plain name "--channel".
    for (const auto& option : optionsSeen)
        if (! takesOption (result.command, option))
            return Outcome::usage (option + " does not apply to '" + result.command + "'");

    const auto& command = result.command;
    const auto count = result.arguments.size();

    if ((command == "list" || command == "watch") && count > 0)
        return Outcome::usage ("'" + command + "' takes no arguments, not '" + result.arguments[0] + "'");

    if (command == "set" && count == 0)
        return Outcome::usage ("'set' needs at least one PARAM=VALUE");

    if (command == "load" || command == "save")
    {
        // An empty channel can only mean that the option was left out, since the loop accepts just
        // left and right.
        if (result.channel.isEmpty())
            return Outcome::usage ("'" + command + "' needs --channel left or --channel right");

        // This must come before the name check, which reads argument 0. CommandRunner::load and
        // save read it too, without testing the count again.
        if (count != 1)
            return Outcome::usage ("'" + command + "' takes one preset name");

        if (! isPlainPresetName (result.arguments[0]))
            return Outcome::usage ("'" + result.arguments[0] + "' is not a preset name: a name has no folder in it");
    }

    return Outcome::fine();
}
} // namespace kx7ctl
