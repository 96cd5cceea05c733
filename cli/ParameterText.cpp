/*
 * Turns typed or stored text into a value the unit can take exactly, and values and misspelt names
 * into text for messages. parseValue() splits off the number and its unit, then hands over to the
 * switch, frequency or gain parser; parseStoredValue() checks the stored form first and joins the
 * same frequency and gain parsers without a unit. Those two test the range before the steps,
 * because the search for neighbouring steps relies on a value inside the range. The output value
 * is written only on success, so a caller must check the Outcome before using it. The name
 * functions rank candidates by edit distance.
 */
#include "ParameterText.h"

#include "model/ChannelParameters.h"
#include "model/StateBlock.h"
#include "presets/PresetStore.h"

#include <algorithm>
#include <cmath>

namespace kx7ctl
{
namespace
{
    // A number as people type it: an optional sign, digits, an optional decimal part. No
    // exponents, no "inf": what follows the number must be the unit or nothing.
    bool splitNumber (const juce::String& text, juce::String& number, juce::String& rest)
    {
        // Walks the text by hand so that the rest is kept for the caller to judge. "-3.5dB" gives
        // "-3.5" and "dB", and ".5" and "5." both pass. "1e3" gives "1" and "e3", which the
        // parsers then refuse as a unit. A sign or a point without digits is no number.
        auto p = text.getCharPointer();
        const auto start = p;
        int digits = 0;

        if (*p == '+' || *p == '-')
            ++p;

        while (p.isDigit())
        {
            ++p;
            ++digits;
        }

        if (*p == '.')
        {
            ++p;

            while (p.isDigit())
            {
                ++p;
                ++digits;
            }
        }

        if (digits == 0)
            return false;

        number = juce::String (start, p);
        rest = juce::String (p).trim();
        return true;
    }

    int decimalPlaces (const juce::String& number)
    {
        // "10.1" has one place; "10" and "10." have none.
        return number.containsChar ('.') ? number.fromFirstOccurrenceOf (".", false, false).length() : 0;
    }

    // The value as a user should type it back: a kilohertz step with its exact hertz as well,
    // since the panel's tenths do not say which step they are.
    juce::String allowedText (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, float value)
    {
        // For the step at 10112 Hz this reads "10.1 kHz (10112 Hz)".
        if (info.kind == kx7::ParameterKind::frequency && info.text == kx7::ValueText::kilohertz)
            return describeValue (parameter, info, value) + " (" + kx7::wholeHertzText (value) + " Hz)";

        return describeValue (parameter, info, value);
    }

    Outcome outsideRange (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, const juce::String& given,
                          double wanted, float lowest, float highest)
    {
        // Callers come here only with a value outside the range, so one that is not below the
        // lowest must be above the highest.
        const auto nearest = wanted < (double) lowest ? lowest : highest;
        return Outcome::usage (juce::String (info.id) + ": '" + given + "' is outside its range, " + describeValue (parameter, info, lowest)
                               + " to " + describeValue (parameter, info, highest) + "; the nearest allowed value is "
                               + allowedText (parameter, info, nearest));
    }

    Outcome betweenSteps (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, const juce::String& given,
                          float below, float above)
    {
        return Outcome::usage (juce::String (info.id) + ": '" + given + "' lies between the unit's steps; the nearest allowed values are "
                               + allowedText (parameter, info, below) + " and " + allowedText (parameter, info, above));
    }

    Outcome parseSwitch (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, const juce::String& text, float& value)
    {
        static const juce::StringArray words { "on", "off", "yes", "no", "true", "false", "1", "0" };

        // Checked before the parameter sees the text, so that getValueForText() is only asked
        // about these words, in upper or lower case, and other text is refused instead of being
        // read as one of the two states.
        if (! words.contains (text, true))
            return Outcome::usage (juce::String (info.id) + " is a switch: '" + text + "' is neither on nor off");

        value = parameter.convertFrom0to1 (parameter.getValueForText (text));
        return Outcome::fine();
    }

    Outcome parseFrequency (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, const juce::String& text,
                            const juce::String& number, const juce::String& unit, float& value)
    {
        const auto& table = *info.table;
        const auto typed = number.getDoubleValue();
        double hertz = typed;

        if (unit.equalsIgnoreCase ("kHz") || unit.equalsIgnoreCase ("k"))
        {
            // The exact reading comes first: "10.112 kHz" becomes 10112 Hz, and a figure that is
            // itself a step is kept as it is. The lookup by shown text below runs only if this
            // finds no step.
            hertz = typed * 1000.0;

            // "10.1 kHz" is what the panel shows for 10112 Hz: take the one step that reads so.
            if (info.text == kx7::ValueText::kilohertz && decimalPlaces (number) <= 1
                && kx7::tablePosition (table, (int) std::round (hertz)) < 0)
            {
                // Written with one decimal so that it can be compared with the panel's text: "10"
                // becomes "10.0".
                const auto shown = juce::String (std::round (typed * 10.0) / 10.0, 1, false);
                const auto readsSo = [&shown] (int entry)
                { return kx7::kilohertzText ((float) entry) == shown; };

                // If several steps show the same text, the choice would be a guess. The value then
                // stays as typed and is refused further down with its neighbouring steps.
                if (std::count_if (table.begin(), table.end(), readsSo) == 1)
                    hertz = *std::find_if (table.begin(), table.end(), readsSo);
            }
        }
        else if (unit.isNotEmpty() && ! unit.equalsIgnoreCase ("Hz"))
        {
            return Outcome::usage (juce::String (info.id) + " is a frequency in Hz or kHz: cannot read '" + text + "'");
        }

        // Besides refusing the value, this keeps the neighbour search below inside the table: what
        // passes is neither below the first entry nor above the last.
        if (hertz < (double) table.front() || hertz > (double) table.back())
        {
            auto outcome = outsideRange (parameter, info, text, hertz, (float) table.front(), (float) table.back());

            // The text box reads a bare number in hertz; someone who typed the panel's kilohertz
            // figure most likely meant that.
            if (unit.isEmpty() && info.text == kx7::ValueText::kilohertz && typed * 1000.0 >= table.front() && typed * 1000.0 <= table.back())
                outcome.message << "; a value in kHz needs its unit, as in '" << number << " kHz'";

            return outcome;
        }

        const auto whole = std::round (hertz);

        // The small tolerance absorbs rounding from the multiplication by 1000, while a real
        // fraction such as 10112.5 is still refused.
        if (std::abs (hertz - whole) > 1.0e-6 || kx7::tablePosition (table, (int) whole) < 0)
        {
            // Finds the first entry above the value; the one before it is the step at or below.
            // For 10112.5 the floor is 10112, so the lower neighbour is the step 10112 itself. The
            // table must be in ascending order. The last entry cannot get here as a value, since
            // it is an exact step, so there is always an entry above.
            const auto above = std::upper_bound (table.begin(), table.end(), (int) std::floor (hertz));
            return betweenSteps (parameter, info, text, (float) *(above - 1), (float) *above);
        }

        // Taken through the parameter's normalised form, so the caller gets the value the
        // parameter itself would hold; the assertion checks in debug builds that this is still the
        // exact step.
        value = parameter.convertFrom0to1 (parameter.convertTo0to1 ((float) whole));
        jassert (value == (float) whole);
        return Outcome::fine();
    }

    Outcome parseGain (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, const juce::String& text,
                       const juce::String& number, const juce::String& unit, float& value)
    {
        if (unit.isNotEmpty() && ! unit.equalsIgnoreCase ("dB"))
            return Outcome::usage (juce::String (info.id) + " is a gain in dB: cannot read '" + text + "'");

        const auto& range = parameter.getNormalisableRange();
        const auto decibels = number.getDoubleValue();

        if (decibels < (double) range.start || decibels > (double) range.end)
            return outsideRange (parameter, info, text, decibels, range.start, range.end);

        // Counts intervals from the start of the range, so a step is a whole number. With a start
        // of -12 and an interval of 0.5, -3.5 is step 17, while -3.3 gives 17.4 and is refused
        // with -3.5 and -3.0 as its neighbours.
        const auto steps = (decibels - (double) range.start) / (double) range.interval;
        const auto nearestStep = std::round (steps);

        if (std::abs (steps - nearestStep) > 1.0e-6)
        {
            const auto below = range.start + (float) std::floor (steps) * range.interval;
            return betweenSteps (parameter, info, text, below, below + range.interval);
        }

        // Rebuilt from the whole step number, which drops the rounding error the tolerance let
        // through.
        const auto exact = range.start + (float) nearestStep * range.interval;
        value = parameter.convertFrom0to1 (parameter.convertTo0to1 (exact));
        return Outcome::fine();
    }

    // Levenshtein distance without regard to case: the fewest insertions, deletions and
    // replacements that turn one name into the other. Two swapped letters cost 2, so "gian" is 2
    // away from "gain". Only two rows of the table are kept.
    int editDistance (const juce::String& a, const juce::String& b)
    {
        const auto x = a.toLowerCase(), y = b.toLowerCase();
        std::vector<int> previous ((size_t) y.length() + 1), current (previous.size());

        // The row for an empty first name: reaching the first j letters of the other takes j
        // insertions.
        for (size_t j = 0; j < previous.size(); ++j)
            previous[j] = (int) j;

        for (int i = 1; i <= x.length(); ++i)
        {
            current[0] = i;

            for (int j = 1; j <= y.length(); ++j)
            {
                const auto substitution = previous[(size_t) j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
                current[(size_t) j] = std::min ({ previous[(size_t) j] + 1, current[(size_t) j - 1] + 1, substitution });
            }

            // The finished row is now in previous, which is why the result is read from there,
            // also when the first name is empty and the loop never runs.
            std::swap (previous, current);
        }

        return previous.back();
    }
} // namespace

juce::String describeValue (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, float value)
{
    auto text = parameter.getText (parameter.convertTo0to1 (value), 0);

    // A switch has no unit, and its text is put in lower case to match the words a user types.
    if (info.kind == kx7::ParameterKind::toggle)
        return text.toLowerCase();

    return text + " " + kx7::shownUnitOf (info);
}

Outcome parseValue (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, const juce::String& text, float& value)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return Outcome::usage (juce::String (info.id) + ": no value given");

    // Switches go first because words such as "on" would fail as numbers.
    if (info.kind == kx7::ParameterKind::toggle)
        return parseSwitch (parameter, info, trimmed, value);

    juce::String number, unit;

    if (! splitNumber (trimmed, number, unit))
    {
        const auto expectedUnit = kx7::shownUnitOf (info);
        return Outcome::usage (juce::String (info.id) + ": '" + trimmed + "' is not a number" + (expectedUnit.isNotEmpty() ? " in " + expectedUnit : juce::String()));
    }

    if (info.kind == kx7::ParameterKind::frequency)
        return parseFrequency (parameter, info, trimmed, number, unit, value);

    return parseGain (parameter, info, trimmed, number, unit, value);
}

Outcome parseStoredValue (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, const juce::String& text, float& value)
{
    const auto trimmed = text.trim();

    if (! kx7::isStoredNumber (trimmed))
        return Outcome::usage (juce::String (info.id) + ": '" + trimmed + "' is not a number");

    const auto number = trimmed.getDoubleValue();

    if (info.kind == kx7::ParameterKind::toggle)
    {
        if (number != 0.0 && number != 1.0)
            return Outcome::usage (juce::String (info.id) + " is a switch: '" + trimmed + "' is neither 0 nor 1");

        value = (float) number;
        return Outcome::fine();
    }

    // Written out again with six decimals and no exponent for the shared parsers. The empty unit
    // makes them read it as plain hertz or decibels, and messages still quote the stored text.
    const auto plain = juce::String (number, 6, false);

    if (info.kind == kx7::ParameterKind::frequency)
        return parseFrequency (parameter, info, trimmed, plain, {}, value);

    return parseGain (parameter, info, trimmed, plain, {}, value);
}

juce::StringArray nearestNames (const juce::String& name, const juce::StringArray& candidates)
{
    std::vector<std::pair<int, int>> ranked; // distance, position among the candidates

    // A name that is part of a candidate ("stereo", "mid_side") is as good as a typo away from it.
    for (int i = 0; i < candidates.size(); ++i)
        ranked.emplace_back (name.length() >= 3 && candidates[i].containsIgnoreCase (name) ? 1 : editDistance (name, candidates[i]), i);

    // Pairs compare by distance and then by position, so equally near names keep the candidates'
    // order.
    std::stable_sort (ranked.begin(), ranked.end());

    // Longer names may contain more errors: up to 7 letters the limit is 3, at 12 letters it is 6.
    // A candidate must also be within 2 of the best, so of distances 1, 3 and 4 the last is
    // dropped.
    const auto limit = juce::jmax (3, name.length() / 2);
    juce::StringArray nearest;

    for (const auto& [distance, position] : ranked)
        if (nearest.size() < 3 && distance <= limit && distance <= ranked.front().first + 2)
            nearest.add (candidates[position]);

    return nearest;
}

juce::StringArray nearestParameterIds (const juce::String& name)
{
    if (kx7::channelStems().contains (name, true))
    {
        // Looked up again to get the catalogue's own spelling, since the typed name may differ in
        // case and the IDs are built from the stem.
        const auto stem = kx7::channelStems()[kx7::channelStems().indexOf (name, true)];
        return { kx7::channelParameterId (stem, kx7::leftChannel), kx7::channelParameterId (stem, kx7::rightChannel) };
    }

    return nearestNames (name, kx7::parameterIds());
}

juce::String unknownParameterMessage (const juce::String& name)
{
    const auto nearest = nearestParameterIds (name);

    if (nearest.isEmpty())
        return "unknown parameter '" + name + "' ('kx7ctl get' lists all of them)";

    return "unknown parameter '" + name + "' (nearest: " + nearest.joinIntoString (", ") + ")";
}
} // namespace kx7ctl
