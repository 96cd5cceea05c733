/*
 * Turns the state of the session into JSON messages for a browser, and a browser's JSON messages
 * into calls on the session. Outgoing messages read the parameter tree, the unit status and the
 * preset store afresh at the time of the call. Incoming text goes through apply, which checks its
 * size and shape, then hands it on by its type; the Outcome tells the caller whom to answer and
 * with what. The steps sent by hello come from the same stepsOf that set checks against, so a
 * browser that sends back a listed step is accepted. The state kept between calls is shownPreset,
 * written after a successful preset load.
 */
#include "PanelProtocol.h"

#include "JsonObject.h"

#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"

#include <cmath>
#include <optional>

namespace remote
{
namespace
{
    // True puts the JSON on a single line, without indentation.
    juce::String text (const juce::var& message)
    {
        return juce::JSON::toString (message, true);
    }

    // A stereo mode belongs to neither channel, so it leaves the switch and is filed under "unit".
    const char* channelOf (kx7::ParameterGroup group)
    {
        switch (group)
        {
            case kx7::ParameterGroup::left:
                return kx7::leftChannel;
            case kx7::ParameterGroup::right:
                return kx7::rightChannel;
            case kx7::ParameterGroup::stereoMode:
                break;
        }

        return "unit";
    }

    // The group is tested before the kind, so a stereo mode row is a "mode" even if its kind is
    // toggle.
    const char* kindOf (const kx7::ParameterInfo& row)
    {
        if (row.group == kx7::ParameterGroup::stereoMode)
            return "mode";

        return row.kind == kx7::ParameterKind::toggle ? "switch" : "knob";
    }

    // The index into shownPreset, or -1 for any other text; check for -1 before indexing.
    int channelSlot (const juce::String& channel)
    {
        return channel == kx7::leftChannel ? 0 : (channel == kx7::rightChannel ? 1 : -1);
    }
} // namespace

PanelProtocol::PanelProtocol (kx7::UnitSession& unitSession, const PresetFolders& presetFolders)
    : session (unitSession),
      presets (unitSession.getParameterTree(), presetFolders)
{
}

// The value is in the parameter's own range, not 0 to 1; getText wants it normalised, and its 0
// sets no length limit.
juce::String PanelProtocol::textOf (juce::RangedAudioParameter& parameter, float value)
{
    const auto shown = parameter.getText (parameter.convertTo0to1 (value), 0);

    // The unit the text is written in, as the desktop's knobs write it: the gains' dB, which
    // their parameters leave out, and kHz for the high cut, whose label says Hz.
    const auto* row = kx7::findParameter (parameter.paramID);
    // A parameter outside the catalogue falls back to its own label; an empty unit adds no
    // trailing space.
    const auto unit = row != nullptr ? kx7::shownUnitOf (*row) : parameter.getLabel();

    return unit.isEmpty() ? shown : shown + " " + unit;
}

// Walks the raw steps from 0 to wire::lastStep inclusive and maps them onto the row's range, so a
// knob gets lastStep + 1 values.
juce::Array<float> PanelProtocol::stepsOf (const kx7::ParameterInfo& row)
{
    juce::Array<float> steps;

    if (row.kind == kx7::ParameterKind::toggle)
        return steps;

    const auto range = row.makeRange();

    for (int step = 0; step <= wire::lastStep; ++step)
        steps.add (kx7::stepToValue (0.0f, (float) wire::lastStep, range.start, range.end, (float) step, row.deviceIndex));

    return steps;
}

juce::String PanelProtocol::hello()
{
    juce::Array<juce::var> parameters;
    auto& tree = session.getParameterTree();

    for (const auto& row : kx7::catalogue())
    {
        auto* parameter = tree.getParameter (row.id);

        // A catalogue row without a parameter in the tree is left out of the message.
        if (parameter == nullptr)
            continue;

        // getValue is normalised; the browser gets the value in the parameter's own range, the
        // same scale as its steps.
        const auto value = parameter->convertFrom0to1 (parameter->getValue());
        auto entry = jsonObject ({ { "id", row.id },
                                   { "name", row.name },
                                   { "kind", kindOf (row) },
                                   { "channel", channelOf (row.group) },
                                   { "value", value },
                                   { "text", textOf (*parameter, value) } });

        // Rows of the toggle kind have no steps, so their entries carry neither "steps" nor
        // "texts".
        if (const auto steps = stepsOf (row); ! steps.isEmpty())
        {
            juce::Array<juce::var> values, texts;

            // The two arrays run in parallel: the text at index i belongs to the step at index i.
            for (const auto step : steps)
            {
                values.add (step);
                texts.add (textOf (*parameter, step));
            }

            entry.getDynamicObject()->setProperty ("steps", values);
            entry.getDynamicObject()->setProperty ("texts", texts);
        }

        parameters.add (entry);
    }

    // The preset folder is listed once for both the names and the shown presets.
    const auto presetsNow = presetsObject();
    return text (jsonObject ({ { "type", "hello" },
                               { "parameters", parameters },
                               { "status", statusObject() },
                               { "sync", session.isSyncOn() },
                               { "presets", presetsNow["presets"] },
                               { "preset", presetsNow["preset"] } }));
}

// Ids that the tree does not know are skipped, so the object may hold fewer entries than were
// asked for, or none.
juce::String PanelProtocol::values (const juce::StringArray& ids)
{
    // Reference counted: the juce::var made in the return statement takes it over, so it must not
    // be deleted here.
    auto* values = new juce::DynamicObject();
    auto& tree = session.getParameterTree();

    for (const auto& id : ids)
    {
        if (auto* parameter = tree.getParameter (id))
        {
            const auto value = parameter->convertFrom0to1 (parameter->getValue());
            values->setProperty (id, jsonObject ({ { "value", value }, { "text", textOf (*parameter, value) } }));
        }
    }

    return text (jsonObject ({ { "type", "values" }, { "values", juce::var (values) } }));
}

juce::var PanelProtocol::statusObject()
{
    // Read once, so that state, text and serial come from the same reading.
    const auto unit = session.unitStatus();
    return jsonObject ({ { "state", kx7::UnitSession::stateName (unit.state) },
                         { "text", unit.text },
                         { "serial", unit.serial } });
}

juce::String PanelProtocol::status()
{
    return text (jsonObject ({ { "type", "status" }, { "status", statusObject() } }));
}

juce::String PanelProtocol::sync()
{
    return text (jsonObject ({ { "type", "sync" }, { "on", session.isSyncOn() } }));
}

juce::String PanelProtocol::presetList()
{
    // The object already carries its "type", so it is sent as it stands.
    return text (presetsObject());
}

// Both channels offer the same names, so the list is read once and used twice.
juce::var PanelProtocol::presetsObject()
{
    juce::Array<juce::var> names;

    for (const auto& name : presets.listPresetNames())
        names.add (name);

    // A channel without a known preset is sent as JSON null rather than as an empty name.
    const auto shown = [this] (int slot)
    { return shownPreset[slot].isEmpty() ? juce::var() : juce::var (shownPreset[slot]); };

    return jsonObject ({ { "type", "presets" },
                         { "presets", jsonObject ({ { kx7::leftChannel, names }, { kx7::rightChannel, names } }) },
                         { "preset", jsonObject ({ { kx7::leftChannel, shown (0) }, { kx7::rightChannel, shown (1) } }) } });
}

PanelProtocol::Outcome PanelProtocol::apply (const juce::String& message)
{
    // Measured before parsing, so an over-long message costs no parse; exactly maxMessageBytes
    // still passes.
    if (message.getNumBytesAsUTF8() > (size_t) maxMessageBytes)
        return { false, "too long" };

    const auto parsed = juce::JSON::parse (message);

    if (! parsed.isObject())
        return { false, "not a JSON object" };

    // A missing type reads as an empty string and ends at "unknown message".
    const auto type = parsed["type"].toString();

    // The page shows what a parameter holds after its move, changed or not: every set of a
    // parameter and every mode message is answered with the values, refused or not.
    if (type == "set")
    {
        const auto id = parsed["id"].toString();
        auto outcome = set (id, parsed["value"]);

        // Tested apart from outcome.done, so that a refused value still sends the knob back to
        // what the parameter holds; an unknown id has no value to send.
        if (kx7::findParameter (id) != nullptr)
            outcome.answer.add (id);

        return outcome;
    }

    if (type == "mode")
    {
        using Mode = kx7::UnitSession::StereoMode;
        Outcome outcome { false, "no such stereo mode" };
        std::optional<Mode> chosen;

        // The loop runs on after a match, because the answer must list all three modes, not just
        // the chosen one.
        for (const auto mode : { Mode::dualMono, Mode::stereo, Mode::midSide })
        {
            outcome.answer.add (kx7::UnitSession::stereoModeId (mode));

            if (parsed["id"].toString() == kx7::UnitSession::stereoModeId (mode))
                chosen = mode;
        }

        if (chosen.has_value())
        {
            session.setStereoMode (*chosen);
            outcome.done = true;
            outcome.why = {};
        }

        return outcome;
    }

    if (type == "sync")
    {
        Outcome outcome { false, "sync needs on: true or false" };

        // Needs a real JSON boolean: 1 or "true" is refused.
        if (parsed["on"].isBool())
        {
            session.setSync ((bool) parsed["on"]);
            outcome = { true, {} };
        }

        // Set after a refusal too, so the browsers are told the state that still holds.
        outcome.syncToTell = true;
        return outcome;
    }

    if (type == "preset")
    {
        auto outcome = loadPreset (parsed["channel"].toString(), parsed["name"], parsed["move"]);
        outcome.presetsToTell = outcome.done;
        return outcome;
    }

    return { false, "unknown message" };
}

PanelProtocol::Outcome PanelProtocol::set (const juce::String& id, const juce::var& value)
{
    const auto* row = kx7::findParameter (id);
    auto* parameter = row != nullptr ? session.getParameterTree().getParameter (id) : nullptr;

    if (parameter == nullptr)
        return { false, "no such parameter" };

    // A mode is chosen (type "mode"), never switched off on its own.
    if (row->group == kx7::ParameterGroup::stereoMode)
        return { false, "choose a stereo mode with a mode message" };

    // Text is refused before the cast, which would otherwise turn a word into 0.
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return { false, "the value is not a number" };

    const auto asked = (double) value;

    // An infinite value would make the tolerance below infinite as well, and the first step would
    // then match.
    if (! std::isfinite (asked))
        return { false, "the value is not a number" };

    float legal = 0.0f;

    if (row->kind == kx7::ParameterKind::toggle)
    {
        if (asked != 0.0 && asked != 1.0)
            return { false, "a switch is 0 or 1" };

        legal = (float) asked;
    }
    else
    {
        // Only one of the knob's own steps: the page never sends anything else, and a value
        // between two steps would be a guess.
        const auto steps = stepsOf (*row);
        // Allows for rounding on the way through JSON: 0.001 for values up to 1 in size, then a
        // thousandth of the value, so 0.02 for -20.
        const auto tolerance = 1.0e-3 * juce::jmax (1.0, std::abs (asked));
        const auto* match = std::find_if (steps.begin(), steps.end(), [&] (float step)
                                          { return std::abs ((double) step - asked) <= tolerance; });

        if (match == steps.end())
            return { false, "not one of the knob's steps" };

        // The step itself is set, not the number asked for, so the sender's rounding does not
        // reach the parameter.
        legal = *match;
    }

    session.setAsGesture (id, legal);
    return { true, {} };
}

// A name takes precedence: when the message has both, move is ignored.
PanelProtocol::Outcome PanelProtocol::loadPreset (const juce::String& channel, const juce::var& name, const juce::var& move)
{
    const auto slot = channelSlot (channel);

    if (slot < 0)
        return { false, "no such channel" };

    if (name.isString())
    {
        const auto wanted = name.toString();

        // The name must be in the store's list before it is passed to loadPreset.
        if (! presets.listPresetNames().contains (wanted))
            return { false, "no such preset" };

        // Stays false unless the function given to loadChannel runs and succeeds; the result comes
        // out through the captured reference.
        bool loaded = false;
        session.loadChannel (channel, [&]
                             { loaded = presets.loadPreset (wanted, channel); });

        if (! loaded)
            return { false, "the preset could not be read" };

        // Written after the load has succeeded, so a failure leaves the earlier name shown.
        shownPreset[slot] = wanted;
        return { true, {} };
    }

    // Must be a JSON integer: 1.0 and true are refused, as is a missing move.
    if (move.isInt() && ((int) move == 1 || (int) move == -1))
    {
        int index = -1;
        session.loadChannel (channel, [&]
                             { index = (int) move == 1 ? presets.loadNextPreset (channel) : presets.loadPreviousPreset (channel); });

        if (index < 0)
            return { false, "no preset to move to" };

        // The index refers to the store's list; should it be out of range, StringArray gives an
        // empty name, which is shown as null.
        shownPreset[slot] = presets.listPresetNames()[index];
        return { true, {} };
    }

    return { false, "a preset message names a preset or moves by 1 or -1" };
}
} // namespace remote
