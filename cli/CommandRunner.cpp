/*
 * Carries out one parsed command and turns its Outcome into the exit status. The commands share
 * the session and its parameter tree: fetching brings the unit's state into the tree, and reading,
 * saving and printing work from there. Whatever can be checked without the unit is checked before
 * it is opened, so a mistyped name or a bad preset touches no device. Results go to standard
 * output and problems to standard error, which keeps the output fit for a script to read. The
 * watch command alone runs the message loop and stays in it until it is stopped or the unit goes
 * away.
 */
#include "CommandRunner.h"

#include "ParameterText.h"
#include "StopRequestWatch.h"

#include "model/ChannelParameters.h"

#include "model/DeviceIndexMap.h"

#include <cstdio>

namespace kx7ctl
{
namespace
{
    bool isStereoMode (const kx7::ParameterInfo& info)
    {
        return info.group == kx7::ParameterGroup::stereoMode;
    }

    juce::String stereoModeIds()
    {
        // Collected from the catalogue so that the messages in set name the same modes as
        // isStereoMode accepts.
        juce::StringArray ids;

        for (const auto& row : kx7::catalogue())
            if (isStereoMode (row))
                ids.add (row.id);

        return ids.joinIntoString (", ");
    }

    juce::var jsonNumber (float value)
    {
        // Whole values are written without a decimal part: 100.0 becomes 100, while -3.5 stays a
        // double. The limit keeps the cast inside the range of int, and infinity and NaN fail the
        // test and go on as doubles.
        if (value == std::floor (value) && std::abs (value) < 1.0e9f)
            return (int) value;

        return (double) value;
    }

    juce::String toJson (const juce::var& document)
    {
        return juce::JSON::toString (document, false);
    }
} // namespace

// The command line is expected to have passed parse: load and save take argument 0 and the channel
// from it unchecked.
CommandRunner::CommandRunner (const CommandLine& commandLineToRun)
    : commandLine (commandLineToRun)
{
}

void CommandRunner::printLine (const juce::String& line)
{
    std::fputs ((line + "\n").toRawUTF8(), stdout);
    // Standard output into a pipe is usually held back in blocks. Without the flush, a program
    // reading from watch would see changes late and in bunches.
    std::fflush (stdout);
}

void CommandRunner::printError (const juce::String& message)
{
    // Keeps one message on one line. The characters are replaced one for one, so the second string
    // must be as long as the first; "\r\n" turns into two spaces.
    std::fputs (("kx7ctl: " + message.replaceCharacters ("\r\n", "  ") + "\n").toRawUTF8(), stderr);
    std::fflush (stderr);
}

int CommandRunner::run()
{
    const auto& command = commandLine.command;

    const auto outcome = command == "list"    ? list()
                         : command == "get"   ? get()
                         : command == "set"   ? set()
                         : command == "load"  ? load()
                         : command == "save"  ? save()
                         : command == "watch" ? watch()
                                              : Outcome::usage ("unknown command '" + command + "'");

    // The message is printed here and nowhere else, so commands return their failures instead of
    // printing them. A command may have written results before it fails, as get does.
    if (! outcome.ok())
        printError (outcome.message);

    return outcome.exitCode;
}

juce::RangedAudioParameter& CommandRunner::parameterOf (const kx7::ParameterInfo& info)
{
    // The row's id must be one the tree holds. The jassert tests this in debug builds only, and
    // the next line dereferences the pointer regardless. This works before the unit is open, which
    // is how set can parse its values first.
    auto* parameter = session.getTree().getParameter (info.id);
    jassert (parameter != nullptr);
    return *parameter;
}

juce::String CommandRunner::describe (const kx7::ParameterInfo& info, float value)
{
    return describeValue (parameterOf (info), info, value);
}

float CommandRunner::currentValue (const kx7::ParameterInfo& info)
{
    // The raw value is in the parameter's own range, not scaled to 0..1, so it can be described or
    // compared directly.
    return session.getTree().getRawParameterValue (info.id)->load();
}

Outcome CommandRunner::openUnit()
{
    return session.open (commandLine.unitSerialNumber, commandLine.unitGiven);
}

Outcome CommandRunner::findParameters (const juce::StringArray& names, juce::Array<const kx7::ParameterInfo*>& found)
{
    // Stops at the first unknown name, with the earlier ones already in found, so the array is of
    // use only on success. A repeated name is kept twice: get then prints two lines for it, while
    // its JSON, keyed by id, has one entry.
    for (const auto& name : names)
    {
        const auto* info = kx7::findParameter (name);

        if (info == nullptr)
            return Outcome::usage (unknownParameterMessage (name));

        found.add (info);
    }

    return Outcome::fine();
}

//==============================================================================
Outcome CommandRunner::list()
{
    std::vector<DeviceEntry> units;

    if (auto chosen = session.attachedUnitsWith (commandLine.unitSerialNumber, commandLine.unitGiven, units); ! chosen.ok())
        return chosen;

    juce::Array<juce::var> entries;
    juce::StringArray lines;

    for (const auto& unit : units)
    {
        const auto reason = session.reasonUnitCannotOpen (unit);

        // The object has no owner until the juce::var near the end of the loop body takes it, so
        // the body must not be left before then.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("serial", unit.serialNumber);
        entry->setProperty ("path", unit.path);
        entry->setProperty ("manufacturer", unit.manufacturer);
        entry->setProperty ("product", unit.product);
        // Padded to four hex digits: 0x1a is written as "001a".
        entry->setProperty ("vendorId", juce::String::toHexString ((int) unit.vendorId).paddedLeft ('0', 4));
        entry->setProperty ("productId", juce::String::toHexString ((int) unit.productId).paddedLeft ('0', 4));
        entry->setProperty ("canOpen", reason.isEmpty());
        // An empty reason means the unit can be opened. openError is then written as null, so the
        // key is there either way.
        entry->setProperty ("openError", reason.isEmpty() ? juce::var() : juce::var (reason));
        entries.add (juce::var (entry));

        lines.add (CommandSession::shownSerialNumber (unit) + "  " + unit.path + "  "
                   + (reason.isEmpty() ? juce::String ("can be opened") : "cannot be opened: " + reason + " (" + CommandSession::accessHint() + ")"));
    }

    if (commandLine.json)
    {
        auto* document = new juce::DynamicObject();
        document->setProperty ("units", entries);
        printLine (toJson (juce::var (document)));
    }
    else if (lines.isEmpty())
    {
        // Standard output stays empty, so a script that counts lines gets none. Having no unit is
        // still a success for this command, and with --json it gives an empty units array.
        std::fputs ("no unit is attached\n", stderr);
    }
    else
    {
        for (const auto& line : lines)
            printLine (line);
    }

    return Outcome::fine();
}

Outcome CommandRunner::get()
{
    juce::Array<const kx7::ParameterInfo*> wanted;

    if (commandLine.arguments.isEmpty())
    {
        // The unit's own order: the left channel, the right channel, then the stereo modes.
        for (int index = 0; index < wire::numParameters; ++index)
            wanted.add (kx7::parameterAtIndex (index));
    }
    else if (auto found = findParameters (commandLine.arguments, wanted); ! found.ok())
    {
        return found;
    }

    if (auto opened = openUnit(); ! opened.ok())
        return opened;

    if (auto fetched = session.fetchState(); ! fetched.ok())
        return fetched;

    // Held by a Ptr because the text output does not hand it to a juce::var; it is then freed when
    // the method returns.
    juce::DynamicObject::Ptr parameters = new juce::DynamicObject();
    juce::StringArray lines;
    Outcome outcome;

    for (const auto* info : wanted)
    {
        // The step is taken from the state as the unit reported it, since the tree could not show
        // that a step was out of range.
        const auto step = (int) session.getLastState()[(size_t) info->deviceIndex];
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("step", step);

        // With 40 as the last step, a 41 gives a null value and the text "invalid step 41". The
        // loop goes on, so the other parameters are still shown, but the command ends in failure.
        // If several steps are bad, the message names the last of them.
        if (step > kx7::lastStep)
        {
            // Nothing on the unit has such a step; showing the tree's value would be a guess.
            outcome = Outcome::failure ("the unit reported step " + juce::String (step) + " for " + info->id + ", which is past the last step, 40");
            entry->setProperty ("value", juce::var());
            entry->setProperty ("text", "invalid step " + juce::String (step));
            lines.add (juce::String (info->id) + "  invalid step " + juce::String (step));
        }
        else
        {
            const auto value = currentValue (*info);
            const auto text = describe (*info, value);
            entry->setProperty ("value", jsonNumber (value));
            entry->setProperty ("text", text);
            lines.add (juce::String (info->id) + "  " + text);
        }

        if (const auto unit = kx7::valueUnitOf (*info); unit.isNotEmpty())
            entry->setProperty ("unit", unit);

        parameters->setProperty (info->id, juce::var (entry));
    }

    // In both forms the output is printed before the outcome is returned, so a bad step costs the
    // caller no good values.
    if (commandLine.json)
    {
        auto* document = new juce::DynamicObject();
        document->setProperty ("unit", session.getSerialNumber());
        document->setProperty ("path", session.getPath());
        document->setProperty ("parameters", juce::var (parameters.get()));
        printLine (toJson (juce::var (document)));
    }
    else
    {
        for (const auto& line : lines)
            printLine (line);
    }

    return outcome;
}

Outcome CommandRunner::set()
{
    struct Change
    {
        const kx7::ParameterInfo* info;
        float value;
    };

    std::vector<Change> changes;
    juce::StringArray seen;
    int stereoModesOn = 0;

    // Every pair is checked before the unit is even opened: one bad pair sends nothing.
    for (const auto& pair : commandLine.arguments)
    {
        // The second test refuses "=3", which has no name. An empty value, as in "lo_left=",
        // passes here and is left to parseValue.
        if (! pair.containsChar ('=') || pair.startsWithChar ('='))
            return Outcome::usage ("'" + pair + "' is not PARAM=VALUE");

        const auto name = pair.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto text = pair.fromFirstOccurrenceOf ("=", false, false);
        const auto* info = kx7::findParameter (name);

        if (info == nullptr)
            return Outcome::usage (unknownParameterMessage (name));

        // Two values for one parameter would leave the result to their order, so "lo_left=100
        // lo_left=200" is refused.
        if (seen.contains (name))
            return Outcome::usage (name + " is given more than once");

        seen.add (name);
        float value = 0.0f;

        if (auto parsed = parseValue (parameterOf (*info), *info, text, value); ! parsed.ok())
            return parsed;

        if (isStereoMode (*info))
        {
            // The modes are one choice on the unit: one of them is switched on, never off.
            if (value < 0.5f)
                return Outcome::usage (name + " cannot be switched off: choose the stereo mode by switching one of " + stereoModeIds() + " on");

            // Counts the modes over all the pairs: the second one switched on raises the count to
            // 2 and ends the command before anything is sent.
            if (++stereoModesOn > 1)
                return Outcome::usage ("only one stereo mode can be on: " + stereoModeIds());
        }

        changes.push_back ({ info, value });
    }

    if (auto opened = openUnit(); ! opened.ok())
        return opened;

    std::vector<std::pair<juce::String, float>> values;

    for (const auto& change : changes)
        values.emplace_back (change.info->id, change.value);

    session.send (values);
    // The result of the command comes from this wait, not from send. Returning sooner would report
    // success for values that may not have gone out yet.
    return session.waitUntilSent();
}

PresetFolders CommandRunner::presetFolder() const
{
    // A relative path is taken from the working directory, while an absolute one is used as it
    // stands. An empty string means that the option was not given, because parse refuses an empty
    // folder.
    if (commandLine.presetFolder.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.presetFolder);

    return PresetStore::defaultPresetFolder();
}

Outcome CommandRunner::load()
{
    const auto& name = commandLine.arguments[0];
    const auto& channel = commandLine.channel;
    const auto folder = presetFolder();

    // A mistyped folder is named as such rather than as a missing preset.
    if (! folder.shared.isDirectory() && ! folder.own.isDirectory())
        return Outcome::failure ("there is no preset folder " + folder.describe());

    PresetStore store (session.getTree(), folder);

    if (! store.getPresetFile (name).existsAsFile())
    {
        const auto nearest = nearestNames (name, store.listPresetNames());
        return Outcome::failure ("there is no preset '" + name + "' in " + folder.describe()
                                 + (nearest.isEmpty() ? juce::String() : " (nearest: " + nearest.joinIntoString (", ") + ")"));
    }

    // Read once, as the app reads a preset; what is checked is what is loaded.
    const auto values = store.readStoredValues (name);

    if (! values.has_value())
        return Outcome::failure ("preset '" + name + "' cannot be read: it is not a preset file (" + store.getPresetFile (name).getFullPathName() + ")");

    // Into the tree only: the channel goes to the unit whole once it is known to be sound.
    session.getSession().changeWithoutSending ([&]
                                               { store.applyStoredValues (name, *values, channel); });

    // The store reads what it can and lets the parameters limit the rest, as the app does with a
    // damaged file. Sent to a unit from a script, that would be a guess: every value must be there
    // and be one the unit can take, or nothing is sent.
    if (auto checked = checkStoredValues (*values, channel); ! checked.ok())
        return Outcome::failure ("preset '" + name + "' " + checked.message);

    if (auto opened = openUnit(); ! opened.ok())
        return opened;

    // The whole channel, in the unit's order, paced as the program sends a channel.
    session.sendChannel (channel);
    return session.waitUntilSent();
}

// The messages begin with a verb because load puts "preset 'NAME' " in front of them.
Outcome CommandRunner::checkStoredValues (const PresetStore::StoredValues& values, const juce::String& channel)
{
    const auto& stems = kx7::channelStems();

    for (int i = 0; i < stems.size(); ++i)
    {
        // The stored values stand in the order of channelStems, so index i means the same
        // parameter in both lists.
        const auto& stem = stems[i];
        const auto& text = values[(size_t) i];

        if (! text.has_value())
            return Outcome::failure ("has no value for " + stem);

        const auto* info = kx7::findParameter (kx7::channelParameterId (stem, channel));
        float value = 0.0f;

        if (auto parsed = parseStoredValue (parameterOf (*info), *info, *text, value); ! parsed.ok())
            return Outcome::failure ("holds a value for " + stem + " that the unit cannot take: " + parsed.message.fromFirstOccurrenceOf (": ", false, false));

        // What goes to the unit is what the store put into the tree; it must be what the file says.
        if (currentValue (*info) != value)
            return Outcome::failure ("holds a value for " + stem + " that its parameter does not keep as it stands");
    }

    return Outcome::fine();
}

Outcome CommandRunner::save()
{
    const auto& name = commandLine.arguments[0];
    const auto& channel = commandLine.channel;
    const auto folder = presetFolder();
    PresetStore store (session.getTree(), folder);
    const auto file = store.getPresetFile (name);

    // The app asks before it replaces a preset; a script has no one to ask.
    if (file.exists() && ! commandLine.force)
        return Outcome::failure ("preset '" + name + "' already exists in " + file.getParentDirectory().getFullPathName() + "; --force replaces it");

    if (auto opened = openUnit(); ! opened.ok())
        return opened;

    if (auto fetched = session.fetchState(); ! fetched.ok())
        return fetched;

    // The whole channel is checked before the file is written, so a bad step leaves an existing
    // preset as it was, even with --force. The other channel's steps are not looked at, since they
    // are not saved.
    for (const auto& stem : kx7::channelStems())
    {
        const auto* info = kx7::findParameter (kx7::channelParameterId (stem, channel));
        const auto step = (int) session.getLastState()[(size_t) info->deviceIndex];

        if (step > kx7::lastStep)
            return Outcome::failure ("the unit reported step " + juce::String (step) + " for " + info->id + ", which is past the last step, 40; nothing was saved");
    }

    // The store was built on the session's tree, so it saves the state that fetchState has just
    // brought in.
    if (const auto saved = store.savePreset (name, channel); saved.failed())
        return Outcome::failure ("cannot save preset '" + name + "' in " + store.saveFileOf (name).getParentDirectory().getFullPathName() + ": " + saved.getErrorMessage());

    // Asks the store afresh whether the preset can be found under this name. A failure here leaves
    // the written file in place, which is why the message gives its path.
    if (! store.listPresetNames().contains (name))
        return Outcome::failure ("saved " + store.saveFileOf (name).getFullPathName() + ", but it is not listed as preset '" + name + "'");

    // What was saved and where, for the user who looks for it in the app's preset box.
    printLine ("saved the " + channel + " channel as preset '" + name + "': " + file.getFullPathName());
    return Outcome::fine();
}

//==============================================================================
namespace
{
    // Prints each parameter change as the control thread takes it from the unit.
    struct ChangePrinter final : public juce::AudioProcessorValueTreeState::Listener
    {
        explicit ChangePrinter (std::function<juce::String (const juce::String&, float)> describeChange)
            : describe (std::move (describeChange))
        {
        }

        void parameterChanged (const juce::String& parameterId, float newValue) override
        {
            // printLine flushes after each line, so a change is seen when it happens.
            CommandRunner::printLine (parameterId + "  " + describe (parameterId, newValue));
        }

        std::function<juce::String (const juce::String&, float)> describe;
    };

    // Checks now and then that the unit is still attached: the link's reads merely fail when it
    // goes, and a watch that goes on printing nothing would look like a quiet unit.
    struct UnplugWatch final : public juce::Timer
    {
        explicit UnplugWatch (std::function<void()> check) : onTimer (std::move (check)) {}
        // JUCE calls timers on the message thread, so the check runs inside watch's dispatch loop
        // and can stop it from there.
        void timerCallback() override { onTimer(); }
        std::function<void()> onTimer;
    };
} // namespace

Outcome CommandRunner::watch()
{
    if (auto opened = openUnit(); ! opened.ok())
        return opened;

    // The tree must hold the unit's state first: a change report that matches the tree is not a
    // change, and would go unprinted.
    if (auto fetched = session.fetchState(); ! fetched.ok())
        return fetched;

    auto* messageManager = juce::MessageManager::getInstance();
    // Made before the loop starts and kept until watch returns, so a stop request can be caught
    // for the whole run.
    const StopRequestWatch stopRequests (*messageManager);

    if (! stopRequests.isWatching())
        return Outcome::failure ("cannot watch: the stop signal cannot be caught");

    ChangePrinter printer ([this] (const juce::String& id, float value)
                           { return describe (*kx7::findParameter (id), value); });

    auto& tree = session.getTree();

    // Registered after the fetch, so the values it brings in are not printed as changes.
    for (const auto& id : kx7::parameterIds())
        tree.addParameterListener (id, &printer);

    // Stays at its default when the user stops the watch, and becomes a failure only if the unit
    // is unplugged. It is declared before unplugWatch, whose callback writes to it by reference.
    Outcome outcome;

    UnplugWatch unplugWatch ([&]
                             {
                                 if (session.unitIsAttached())
                                     return;

                                 outcome = Outcome::failure ("unit " + session.getSerialNumber() + " was unplugged");
                                 // The loop ends soon after this call, and the clean-up below it
                                 // then runs as it does for a stop request.
                                 messageManager->stopDispatchLoop(); });

    session.getSession().followReports (true);
    // Once a second: an unplugged unit is noticed within about that time.
    unplugWatch.startTimer (1000);
    // Blocks here until the loop is told to stop. The steps after it undo those before it, and
    // reports are switched off before the listeners go.
    messageManager->runDispatchLoop();
    unplugWatch.stopTimer();
    session.getSession().followReports (false);

    // The tree keeps plain pointers to its listeners and outlives this method, so the printer must
    // be taken out before it is destroyed. A return added above this loop would have to do the
    // same.
    for (const auto& id : kx7::parameterIds())
        tree.removeParameterListener (id, &printer);

    return outcome;
}
} // namespace kx7ctl
