/*
 * Takes one unit from lookup through opening, state request and paced sending, and turns failures
 * on the way into an Outcome with one line of text. open() has to succeed first, because it
 * records the serial number and path that the later calls use in their messages and to tell an
 * unplugged unit from a silent one. send() and sendChannel() hand values to the session and count
 * them in messagesQueued; waitUntilSent() turns that count into a time limit and reports what
 * became of the values.
 */
#include "CommandSession.h"

#include "model/StateSync.h"
#include "model/DeviceIndexMap.h"

#include <memory>
#include <optional>

namespace kx7ctl
{
namespace
{
    juce::String unitName (const juce::String& serialNumber)
    {
        return serialNumber.isEmpty() ? juce::String ("the unit without a serial number") : "unit " + serialNumber;
    }
} // namespace

CommandSession::CommandSession()
    : CommandSession (HidBackend::system())
{
}

// The processor is declared before the session that is built on it, so it is constructed first and
// outlives the session.
CommandSession::CommandSession (HidBackend& backend)
    : session (owner, backend)
{
}

CommandSession::~CommandSession()
{
    session.closeUnitNow();
}

juce::String CommandSession::accessHint()
{
    return "see 'Letting a user reach the unit on Linux' in the README for the udev rule";
}

juce::String CommandSession::listSerialNumbers (const std::vector<DeviceEntry>& units)
{
    juce::StringArray serials;

    for (const auto& unit : units)
        serials.add (shownSerialNumber (unit));

    return serials.isEmpty() ? juce::String ("none") : serials.joinIntoString (", ");
}

juce::String CommandSession::shownSerialNumber (const DeviceEntry& unit)
{
    return unit.serialNumber.isEmpty() ? juce::String ("(no serial number)") : unit.serialNumber;
}

std::vector<DeviceEntry> CommandSession::attachedUnits()
{
    return session.listAttachedUnits();
}

Outcome CommandSession::attachedUnitsWith (const juce::String& wantedSerialNumber, bool serialNumberGiven, std::vector<DeviceEntry>& found)
{
    const auto units = attachedUnits();
    found.clear();

    for (const auto& unit : units)
        if (! serialNumberGiven || unit.serialNumber == wantedSerialNumber)
            found.push_back (unit);

    // Without a serial number an empty result is no failure here; open() reports that case itself.
    if (serialNumberGiven && found.empty())
        return Outcome::failure ("no unit with the serial number '" + wantedSerialNumber + "' is attached (attached: " + listSerialNumbers (units) + ")");

    return Outcome::fine();
}

juce::String CommandSession::reasonUnitCannotOpen (const DeviceEntry& unit)
{
    if (! unitIsListed (unit))
        return "it was unplugged";

    const auto opened = session.openUnitNow (unit.serialNumber);
    // Read before the unit is closed, so that the text belongs to the attempt just made.
    const auto reason = session.openError();
    session.closeUnitNow();

    if (opened)
        return {};

    return reason.isNotEmpty() ? reason : juce::String ("the system gave no reason");
}

Outcome CommandSession::open (const juce::String& wantedSerialNumber, bool serialNumberGiven)
{
    std::vector<DeviceEntry> candidates;

    if (auto chosen = attachedUnitsWith (wantedSerialNumber, serialNumberGiven, candidates); ! chosen.ok())
        return chosen;

    if (candidates.empty())
        return Outcome::failure ("no unit is attached");

    // The session opens by serial number alone, so units that share one cannot be told apart here,
    // although their paths are known.
    if (serialNumberGiven && candidates.size() > 1)
        return Outcome::failure (juce::String ((int) candidates.size()) + " attached units share the serial number '" + wantedSerialNumber
                                 + "', so kx7ctl cannot tell which one is meant");

    // Without a serial number the candidates are all the attached units.
    if (candidates.size() > 1)
        return Outcome::usage ("several units are attached (" + listSerialNumbers (candidates) + "): choose one with --unit SERIAL");

    const auto& unit = candidates.front();

    if (! unitIsListed (unit))
        return Outcome::failure (unitName (unit.serialNumber) + " was unplugged");

    if (! session.openUnitNow (unit.serialNumber))
        return Outcome::failure ("cannot open " + unitName (unit.serialNumber) + ": " + session.openError() + " (" + accessHint() + ")");

    // Recorded only once the unit is open; a failed open() leaves the earlier values in place.
    serialNumber = unit.serialNumber;
    path = unit.path;
    return Outcome::fine();
}

Outcome CommandSession::fetchState()
{
    const auto state = session.fetchUnitStateNow (stateRequestTimeoutMs);

    // A reply counts only with one step for every parameter; otherwise lastState keeps the
    // previous reply.
    if (state.steps.size() != (size_t) wire::numParameters)
    {
        if (! unitIsAttached())
            return Outcome::failure (unitName (serialNumber) + " was unplugged");

        return Outcome::failure (unitName (serialNumber) + " did not answer the state request");
    }

    lastState = state.steps;
    return Outcome::fine();
}

void CommandSession::send (const std::vector<std::pair<juce::String, float>>& values)
{
    session.setAndSend (values);
    messagesQueued += (int) values.size();
}

void CommandSession::sendChannel (const juce::String& channel)
{
    session.sendChannel (channel);
    messagesQueued += wire::numChannelParameters;
}

Outcome CommandSession::waitUntilSent()
{
    // Each message is written and then held; a unit that takes them is well within this.
    const auto allowedMs = 2000 + messagesQueued * (wire::pacedHoldMs + 50);
    // The limit grows with the queue: for 10 messages it is 2500 ms plus ten holds. The count then
    // starts over even if the wait failed, so the next batch is timed by its own size.
    const auto written = session.waitUntilWritten (allowedMs);
    messagesQueued = 0;

    if (! written.inTime)
        return Outcome::failure (unitName (serialNumber) + " did not take the values in time; some were not sent");

    const auto& notTaken = written.notTaken;

    // Asked before refused values are named, since the next message says that the unit still holds
    // its own value, which makes no sense for one that is gone.
    if (! unitIsAttached())
        return Outcome::failure (unitName (serialNumber) + " was unplugged while values were being sent; not all of them may have arrived");

    if (! notTaken.isEmpty())
        return Outcome::failure (unitName (serialNumber) + " did not take " + notTaken.joinIntoString (", ") + "; the unit still holds its own value");

    if (! written.unitOpen)
        return Outcome::failure (unitName (serialNumber) + " stopped taking the values; some were not sent");

    return Outcome::fine();
}

// Compares with the last listing and does not enumerate again, unlike unitIsAttached(). Serial
// number and path must both match, so a unit that has come back at another path counts as gone.
bool CommandSession::unitIsListed (const DeviceEntry& unit)
{
    for (const auto& entry : session.lastListedUnits())
        if (entry.serialNumber == unit.serialNumber && entry.path == unit.path)
            return true;

    return false;
}

bool CommandSession::unitIsAttached()
{
    for (const auto& unit : attachedUnits())
        if (unit.serialNumber == serialNumber && unit.path == path)
            return true;

    return false;
}
} // namespace kx7ctl
