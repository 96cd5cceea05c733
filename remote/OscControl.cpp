#include "OscControl.h"

#include "PanelProtocol.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace remote
{
namespace
{
    juce::String ownAddress (const juce::String& id)
    {
        return OscControl::prefix + id;
    }

    juce::String normalisedAddress (const juce::String& id)
    {
        return OscControl::prefix + juce::String ("norm/") + id;
    }

    /** The one argument of a message, if it is a finite number. JUCE's accessors assert and
        throw on the wrong type, so the type is asked first. */
    bool oneNumber (const juce::OSCMessage& message, float& number)
    {
        if (message.size() != 1)
            return false;

        const auto& argument = message[0];

        if (argument.isInt32())
            number = (float) argument.getInt32();
        else if (argument.isFloat32())
            number = argument.getFloat32();
        else
            return false;

        return std::isfinite (number);
    }

    /** Whether a set's choices ("a,b" of "{a,b}", or the characters of "[ab]") are each
        written once. */
    bool listsEachChoiceOnce (const std::string& inside, bool isStringSet)
    {
        if (isStringSet)
        {
            std::set<std::string> choices;
            std::string::size_type start = 0;

            for (;;)
            {
                const auto comma = inside.find (',', start);

                if (! choices.insert (inside.substr (start, comma - start)).second)
                    return false;

                if (comma == std::string::npos)
                    return true;

                start = comma + 1;
            }
        }

        const auto characters = inside.size() > 0 && inside[0] == '!' ? inside.substr (1) : inside;
        return std::set<char> (characters.begin(), characters.end()).size() == characters.size();
    }

    /** JUCE's matcher backtracks through every way a pattern can match: each '*' and each set
        multiplies the ways, and a set that lists a choice twice ("{,,}", "[aa]") tries the rest of
        the pattern once per copy. A handful of such sets would keep the message thread for good,
        so a pattern is matched only if it is short, has few of them and lists no choice twice. */
    bool isCheapToMatch (const juce::String& pattern)
    {
        if (pattern.length() > OscControl::maxPatternLength)
            return false;

        // The pattern's address came through juce::OSCAddressPattern: printable ASCII only.
        const auto text = pattern.toStdString();
        int branches = 0;

        for (std::string::size_type i = 0; i < text.size(); ++i)
        {
            if (text[i] == '*')
            {
                ++branches;
            }
            else if (text[i] == '{' || text[i] == '[')
            {
                ++branches;
                const auto isStringSet = text[i] == '{';
                const auto close = text.find (isStringSet ? '}' : ']', i + 1);

                // An open set matches nothing, which costs nothing either.
                if (close == std::string::npos)
                    break;

                if (! listsEachChoiceOnce (text.substr (i + 1, close - i - 1), isStringSet))
                    return false;

                i = close;
            }
        }

        return branches <= OscControl::maxPatternBranches;
    }

    /** The legal step nearest value; halfway goes up, as the unit's tables round. */
    float nearestStep (const juce::Array<float>& steps, float value)
    {
        const auto* above = std::lower_bound (steps.begin(), steps.end(), value);

        if (above == steps.begin())
            return steps.getFirst();

        if (above == steps.end())
            return steps.getLast();

        const auto below = *(above - 1);
        return value - below < *above - value ? below : *above;
    }

    bool modeOf (const kx7::ParameterInfo& row, kx7::UnitSession::StereoMode& mode)
    {
        using Mode = kx7::UnitSession::StereoMode;

        for (const auto candidate : { Mode::dualMono, Mode::stereo, Mode::midSide })
        {
            if (kx7::UnitSession::stereoModeId (candidate) == row.id)
            {
                mode = candidate;
                return true;
            }
        }

        return false;
    }
} // namespace

OscControl::OscControl (kx7::UnitSession& unitSession) : session (unitSession)
{
    for (const auto& row : kx7::catalogue())
    {
        targets.push_back ({ juce::OSCAddress (ownAddress (row.id)), &row, false });
        targets.push_back ({ juce::OSCAddress (normalisedAddress (row.id)), &row, true });
    }
}

std::vector<juce::OSCMessage> OscControl::apply (const juce::OSCMessage& message)
{
    const auto pattern = message.getAddressPattern();
    const auto address = pattern.toString();

    if (address == ownAddress ("state"))
        return changes (kx7::parameterIds());

    float number = 0.0f;

    if (! oneNumber (message, number))
        return {};

    if (address == ownAddress ("sync"))
    {
        session.setSync (number >= 0.5f);
        return {};
    }

    if (! isCheapToMatch (address))
        return {};

    std::vector<kx7::UnitSession::StereoMode> modes;

    for (const auto& target : targets)
    {
        if (! pattern.matches (target.address))
            continue;

        kx7::UnitSession::StereoMode mode;

        if (modeOf (*target.row, mode))
        {
            if (number >= 0.5f)
                modes.push_back (mode);
        }
        else
        {
            set (*target.row, target.normalised, number);
        }
    }

    // After the channels' values: choosing stereo copies the left channel as it now stands.
    if (modes.size() == 1)
        session.setStereoMode (modes.front());

    return {};
}

void OscControl::set (const kx7::ParameterInfo& row, bool normalised, float number)
{
    auto* parameter = session.getParameterTree().getParameter (row.id);

    if (parameter == nullptr)
        return;

    if (row.kind == kx7::ParameterKind::toggle)
    {
        session.setAsGesture (row.id, number >= 0.5f ? 1.0f : 0.0f);
        return;
    }

    const auto wanted = normalised ? parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, number)) : number;
    session.setAsGesture (row.id, nearestStep (PanelProtocol::stepsOf (row), wanted));
}

std::vector<juce::OSCMessage> OscControl::changes (const juce::StringArray& parameterIds)
{
    std::vector<juce::OSCMessage> messages;
    auto& tree = session.getParameterTree();

    for (const auto& id : parameterIds)
    {
        // Only the catalogue's ids: they make valid addresses, where any other text could throw.
        auto* parameter = kx7::findParameter (id) != nullptr ? tree.getParameter (id) : nullptr;

        if (parameter == nullptr)
            continue;

        const auto normalised = parameter->getValue();
        messages.emplace_back (juce::OSCAddressPattern (ownAddress (id)), parameter->convertFrom0to1 (normalised));
        messages.emplace_back (juce::OSCAddressPattern (normalisedAddress (id)), normalised);
    }

    return messages;
}
} // namespace remote
