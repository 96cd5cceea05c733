#include "UnitSession.h"

#include "device/StateSync.h"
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

UnitSession::UnitSession() = default;

UnitSession::UnitSession (HidBackend& backend)
    : processor (backend)
{
}

UnitSession::~UnitSession()
{
    getLink().closeDevice();
}

juce::String UnitSession::accessHint()
{
    return "see 'Letting a user reach the unit on Linux' in the README for the udev rule";
}

juce::String UnitSession::listSerialNumbers (const std::vector<DeviceEntry>& units)
{
    juce::StringArray serials;

    for (const auto& unit : units)
        serials.add (shownSerialNumber (unit));

    return serials.isEmpty() ? juce::String ("none") : serials.joinIntoString (", ");
}

juce::String UnitSession::shownSerialNumber (const DeviceEntry& unit)
{
    return unit.serialNumber.isEmpty() ? juce::String ("(no serial number)") : unit.serialNumber;
}

std::vector<DeviceEntry> UnitSession::attachedUnits()
{
    getLink().refreshDeviceList();
    return getLink().getDeviceList();
}

Outcome UnitSession::attachedUnitsWith (const juce::String& wantedSerialNumber, bool serialNumberGiven, std::vector<DeviceEntry>& found)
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

juce::String UnitSession::displayNameOf (const DeviceEntry& unit)
{
    for (const auto& name : getLink().hidConnection.getDeviceNames())
        if (HidConnection::serialNumberOf (name) == unit.serialNumber)
            return name;

    return {};
}

juce::String UnitSession::reasonUnitCannotOpen (const DeviceEntry& unit)
{
    auto& link = getLink();
    const auto name = displayNameOf (unit);

    if (name.isEmpty())
        return "it was unplugged";

    link.openDevice (name);
    const auto opened = link.isOpen();
    const auto reason = link.hidConnection.getOpenError();
    link.closeDevice();

    if (opened)
        return {};

    return reason.isNotEmpty() ? reason : juce::String ("the system gave no reason");
}

Outcome UnitSession::open (const juce::String& wantedSerialNumber, bool serialNumberGiven)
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
    const auto name = displayNameOf (unit);

    if (name.isEmpty())
        return Outcome::failure (unitName (unit.serialNumber) + " was unplugged");

    auto& link = getLink();
    link.openDevice (name);

    if (! link.isOpen())
        return Outcome::failure ("cannot open " + unitName (unit.serialNumber) + ": " + link.hidConnection.getOpenError() + " (" + accessHint() + ")");

    serialNumber = unit.serialNumber;
    path = unit.path;
    return Outcome::fine();
}

std::vector<juce::uint8> UnitSession::requestState()
{
    // The control thread waits for the full state (taking in change reports meanwhile) and
    // answers on the message loop, which runs here until the answer is in.
    auto answer = std::make_shared<std::optional<std::vector<juce::uint8>>>();
    getLink().requestStateAsync ([answer] (const std::vector<juce::uint8>& steps)
                                 { *answer = steps; },
                                 stateRequestTimeoutMs);

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) (stateRequestTimeoutMs + 1000);

    while (! answer->has_value() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    return answer->value_or (std::vector<juce::uint8>());
}

Outcome UnitSession::fetchState()
{
    auto state = requestState();

    if (state.empty())
    {
        if (! unitIsAttached())
            return Outcome::failure (unitName (serialNumber) + " was unplugged");

        return Outcome::failure (unitName (serialNumber) + " did not answer the state request");
    }

    lastState = std::move (state);
    applyStateSnapshot (lastState, getTree());
    return Outcome::fine();
}

void UnitSession::send (const juce::String& parameterId, float value, int holdMs)
{
    getLink().sendParameter (parameterId, value, holdMs);
    ++messagesQueued;
    lastHoldMs = holdMs;
}

Outcome UnitSession::waitUntilSent()
{
    auto& link = getLink();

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

    // The link does not say whether a write failed; a unit that no longer enumerates did not
    // take everything.
    if (! unitIsAttached())
        return Outcome::failure (unitName (serialNumber) + " was unplugged while values were being sent; not all of them may have arrived");

    if (! link.isOpen())
        return Outcome::failure (unitName (serialNumber) + " stopped taking the values; some were not sent");

    return Outcome::fine();
}

bool UnitSession::unitIsAttached()
{
    for (const auto& unit : attachedUnits())
        if (unit.serialNumber == serialNumber && unit.path == path)
            return true;

    return false;
}
} // namespace kx7ctl
