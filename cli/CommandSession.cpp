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

CommandSession::CommandSession (HidBackend& backend)
    : session (owner, backend)
{
    link.start();
}

CommandSession::~CommandSession()
{
    link.closeUnitAndWait();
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
    return getLink().refreshDeviceList();
}

Outcome CommandSession::attachedUnitsWith (const juce::String& wantedSerialNumber, bool serialNumberGiven, std::vector<DeviceEntry>& found)
{
    const auto units = attachedUnits();
    found.clear();

    for (const auto& unit : units)
        if (! serialNumberGiven || unit.serialNumber == wantedSerialNumber)
            found.push_back (unit);

    if (serialNumberGiven && found.empty())
        return Outcome::failure ("no unit with the serial number '" + wantedSerialNumber + "' is attached (attached: " + listSerialNumbers (units) + ")");

    return Outcome::fine();
}

juce::String CommandSession::reasonUnitCannotOpen (const DeviceEntry& unit)
{
    if (! unitIsListed (unit))
        return "it was unplugged";

    const auto opened = link.openUnit (unit.serialNumber);
    const auto reason = link.getOpenError();
    link.closeUnitAndWait();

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

    if (serialNumberGiven && candidates.size() > 1)
        return Outcome::failure (juce::String ((int) candidates.size()) + " attached units share the serial number '" + wantedSerialNumber
                                 + "', so kx7ctl cannot tell which one is meant");

    // Without a serial number the candidates are all the attached units.
    if (candidates.size() > 1)
        return Outcome::usage ("several units are attached (" + listSerialNumbers (candidates) + "): choose one with --unit SERIAL");

    const auto& unit = candidates.front();

    if (! unitIsListed (unit))
        return Outcome::failure (unitName (unit.serialNumber) + " was unplugged");

    if (! link.openUnit (unit.serialNumber))
        return Outcome::failure ("cannot open " + unitName (unit.serialNumber) + ": " + link.getOpenError() + " (" + accessHint() + ")");

    serialNumber = unit.serialNumber;
    path = unit.path;
    return Outcome::fine();
}

HidControlThread::StateAnswer CommandSession::requestState()
{
    // The read thread hands the answer over once the unit has sent its full state (change
    // reports read meanwhile are taken in first).
    auto answer = std::make_shared<HidControlThread::StateAnswer>();
    auto answered = std::make_shared<juce::WaitableEvent>();
    link.requestState ([answer, answered] (const HidControlThread::StateAnswer& state)
                       {
                           *answer = state;
                           answered->signal(); },
                       stateRequestTimeoutMs);

    if (! answered->wait (stateRequestTimeoutMs + 1000))
        return {};

    return *answer;
}

Outcome CommandSession::fetchState()
{
    const auto state = requestState();

    if (state.steps.size() != (size_t) wire::numParameters)
    {
        if (! unitIsAttached())
            return Outcome::failure (unitName (serialNumber) + " was unplugged");

        return Outcome::failure (unitName (serialNumber) + " did not answer the state request");
    }

    lastState = state.steps;
    session.getBridge().applyUnitState (state);
    return Outcome::fine();
}

void CommandSession::send (const juce::String& parameterId, float value, int holdMs)
{
    const auto index = kx7::indexForParameterId (parameterId);

    if (index < 0)
        return;

    link.enqueue ({ index, (float) kx7::valueToStep (parameterId, value, getTree()), holdMs });
    indicesSent.addIfNotAlreadyThere (index);
    ++messagesQueued;
    lastHoldMs = holdMs;
}

Outcome CommandSession::waitUntilSent()
{

    // Every message is written and then held; the queue empties when the last one has been
    // written, and its hold must pass before another program may talk to the unit.
    const auto allowedMs = 2000 + messagesQueued * (lastHoldMs + 50);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) allowedMs;

    while (link.getQueueSize() > 0)
    {
        // A unit that fails call after call is let go, and what is still queued waits for it to
        // be opened again, which kx7ctl never does.
        if (! link.isOpen())
            break;

        if (juce::Time::getMillisecondCounter() >= deadline)
            return Outcome::failure (unitName (serialNumber) + " did not take the values in time; some were not sent");

        juce::Thread::sleep (1);
    }

    juce::Thread::sleep (lastHoldMs + 1);
    messagesQueued = 0;

    // A value whose write the unit did not take is still pending in the link: it did not arrive.
    juce::StringArray notTaken;

    for (const auto index : indicesSent)
        if (link.stepPending (index))
            notTaken.add (kx7::parameterIdForIndex (index));

    indicesSent.clear();

    if (! unitIsAttached())
        return Outcome::failure (unitName (serialNumber) + " was unplugged while values were being sent; not all of them may have arrived");

    if (! notTaken.isEmpty())
        return Outcome::failure (unitName (serialNumber) + " did not take " + notTaken.joinIntoString (", ") + "; the unit still holds its own value");

    if (! link.isOpen())
        return Outcome::failure (unitName (serialNumber) + " stopped taking the values; some were not sent");

    return Outcome::fine();
}

bool CommandSession::unitIsListed (const DeviceEntry& unit)
{
    for (const auto& entry : link.getDeviceList())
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
