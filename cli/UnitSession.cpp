/*
 * Runs a command-line session with one unit: it finds the unit among those attached, opens it
 * through the link, reads its state into the parameter tree and queues values for it. open settles
 * which unit is meant and keeps its serial number and path, and fetchState and waitUntilSent later
 * look for that pair to tell an unplugged unit from a silent one. send just queues; waitUntilSent
 * waits for the queue to empty and reports what went wrong. Changes made on the unit travel the
 * other way, from the link's callback through the message loop into the tree.
 */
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

UnitSession::UnitSession()
    : UnitSession (HidBackend::system())
{
}

UnitSession::UnitSession (HidBackend& backend)
    : link (backend)
{
    // The unit's own changes (read only while watching) go into the tree on the message loop,
    // where kx7ctl's listeners print them.
    link.onUnitChange = [this, token = std::weak_ptr<bool> (alive)] (int index, int rawStep)
    {
        juce::MessageManager::callAsync ([this, token, index, rawStep]
                                         {
                                             // The weak token owns nothing, so a call still queued
                                             // when the session is destroyed finds it expired and
                                             // does not touch this.
                                             if (! token.expired())
                                                 applyUnitChange (index, rawStep); });
    };

    // Started once onUnitChange is set, so the link's threads never see it half assigned.
    link.start();
}

void UnitSession::applyUnitChange (int index, int rawStep)
{
    auto* parameter = getTree().getParameter (kx7::parameterIdForIndex (index));

    // An index without a parameter, or a step outside 0 to lastStep (both ends included), is
    // dropped and the tree keeps its value.
    if (parameter == nullptr || rawStep < 0 || rawStep > kx7::lastStep)
        return;

    const auto& range = parameter->getNormalisableRange();
    // The step is mapped onto the parameter's own range first, then normalised, because
    // setValueNotifyingHost takes 0 to 1.
    const auto value = kx7::stepToValue (0.0f, (float) kx7::lastStep, range.start, range.end, (float) rawStep, index);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

UnitSession::~UnitSession()
{
    // Expires the token before the link winds down, so changes that arrive during the close are
    // discarded.
    alive.reset();
    link.closeUnitAndWait();
    link.stop();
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
    return getLink().refreshDeviceList();
}

// The flag, not an empty string, says whether a number was asked for: an empty number with the
// flag set matches units that have none. No number and no units is still a success, with found
// left empty.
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

// Finds out by really opening the unit and closing it again, so the link has no unit open
// afterwards. An empty result means the unit can be opened.
juce::String UnitSession::reasonUnitCannotOpen (const DeviceEntry& unit)
{
    if (! unitIsListed (unit))
        return "it was unplugged";

    const auto opened = link.openUnit (unit.serialNumber);
    // Read before the close, so that the text belongs to this attempt.
    const auto reason = link.getOpenError();
    link.closeUnitAndWait();

    if (opened)
        return {};

    // A failure without a text still needs words here, since an empty string would read as
    // success.
    return reason.isNotEmpty() ? reason : juce::String ("the system gave no reason");
}

Outcome UnitSession::open (const juce::String& wantedSerialNumber, bool serialNumberGiven)
{
    std::vector<DeviceEntry> candidates;

    if (auto chosen = attachedUnitsWith (wantedSerialNumber, serialNumberGiven, candidates); ! chosen.ok())
        return chosen;

    if (candidates.empty())
        return Outcome::failure ("no unit is attached");

    // openUnit is given the serial number alone, so units sharing one cannot be told apart.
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

    // Kept only after a successful open. The path counts too: the same unit plugged in again under
    // another path is no longer taken for this one.
    serialNumber = unit.serialNumber;
    path = unit.path;
    return Outcome::fine();
}

std::vector<juce::uint8> UnitSession::requestState()
{
    // The control thread waits for the full state (taking in change reports meanwhile) and
    // answers on the message loop, which runs here until the answer is in.
    auto answer = std::make_shared<std::vector<juce::uint8>>();
    // Shared with the callback, which may still run after the wait below has given up and this
    // function has returned.
    auto answered = std::make_shared<juce::WaitableEvent>();
    link.requestState ([answer, answered] (const HidControlThread::StateAnswer& state)
                       {
                           *answer = state.steps;
                           answered->signal(); },
                       stateRequestTimeoutMs);

    // The extra second lets the link's own timeout come first. Running out of time gives an empty
    // vector, which fetchState treats like an empty answer.
    if (! answered->wait (stateRequestTimeoutMs + 1000))
        return {};

    return *answer;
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

    // Replaced only by a state that arrived; a failed request leaves both lastState and the tree
    // as they were.
    lastState = std::move (state);
    applyStateSnapshot (lastState, getTree());
    return Outcome::fine();
}

void UnitSession::send (const juce::String& parameterId, float value, int holdMs)
{
    const auto index = kx7::indexForParameterId (parameterId);

    // An unknown parameter is neither queued nor counted.
    if (index < 0)
        return;

    link.enqueue ({ index, (float) kx7::valueToStep (parameterId, value, getTree()), holdMs });
    // The count and the last hold set how long waitUntilSent is prepared to wait.
    ++messagesQueued;
    lastHoldMs = holdMs;
}

Outcome UnitSession::waitUntilSent()
{

    // Every message is written and then held; the queue empties when the last one has been
    // written, and its hold must pass before another program may talk to the unit.
    const auto allowedMs = 2000 + messagesQueued * (lastHoldMs + 50);
    // The last hold stands for every message's: 10 messages with a last hold of 20 ms allow 2000 +
    // 10 * 70 = 2700 ms.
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

    // Asked after the unplugged check, so a unit that is gone gets the more exact message and this
    // one is left for a unit still attached.
    if (! link.isOpen())
        return Outcome::failure (unitName (serialNumber) + " stopped taking the values; some were not sent");

    return Outcome::fine();
}

// Looks in the list the link already has, whereas unitIsAttached refreshes it first.
bool UnitSession::unitIsListed (const DeviceEntry& unit)
{
    for (const auto& entry : link.getDeviceList())
        if (entry.serialNumber == unit.serialNumber && entry.path == unit.path)
            return true;

    return false;
}

bool UnitSession::unitIsAttached()
{
    for (const auto& unit : attachedUnits())
        if (unit.serialNumber == serialNumber && unit.path == path)
            return true;

    return false;
}
} // namespace kx7ctl
