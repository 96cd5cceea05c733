#pragma once

#include "Outcome.h"

#include "model/ParameterHost.h"
#include "model/UnitSession.h"

namespace kx7ctl
{
/**
    One command's unit, on the same unit session as the program and the plug-ins, which kx7ctl
    reaches only through the session's operations. It follows no unit: it opens the one the
    command names; what it sets goes through the parameters and the same bridge and pace as the
    program's, and the unit's state and its own changes reach the tree as they reach the
    program's.
*/
class CommandSession final
{
public:
    CommandSession();

    /** A session whose link reaches units through the given backend (tests). */
    explicit CommandSession (HidBackend& backend);
    ~CommandSession();

    juce::AudioProcessorValueTreeState& getTree() noexcept { return session.getParameterTree(); }
    kx7::UnitSession& getSession() noexcept { return session; }

    /** The units attached now, as the link enumerates them. */
    std::vector<DeviceEntry> attachedUnits();

    /** The attached units, or those with this serial number when one is given; a failure that
        lists the attached units when one is given and none has it. */
    Outcome attachedUnitsWith (const juce::String& serialNumber, bool serialNumberGiven, std::vector<DeviceEntry>& found);

    /** Opens the unit briefly to see whether this user may: empty if it opens, otherwise the
        system's reason. Leaves no unit open. */
    juce::String reasonUnitCannotOpen (const DeviceEntry& unit);

    /** Opens the unit with this serial number or, when none is given, the one attached unit.
        Zero or several candidates are an error that lists the attached units. */
    Outcome open (const juce::String& serialNumber, bool serialNumberGiven);

    /** Asks the unit for its full state and brings it into the tree. */
    Outcome fetchState();

    /** The raw steps of the last state the unit sent, by device index. */
    const std::vector<juce::uint8>& getLastState() const noexcept { return lastState; }

    /** Sets these values (each in its parameter's own unit) and sends them to the open unit in
        this order, paced as a whole channel is sent. */
    void send (const std::vector<std::pair<juce::String, float>>& values);

    /** Sends a channel whole from its parameters, in the unit's order, paced. */
    void sendChannel (const juce::String& channel);

    /** Returns once everything queued is on the wire and the last hold has passed, and says
        whether the unit took it: a failure names each value whose write the unit did not take. */
    Outcome waitUntilSent();

    /** Whether the open unit still enumerates where it was opened. */
    bool unitIsAttached();

    const juce::String& getSerialNumber() const noexcept { return serialNumber; }
    const juce::String& getPath() const noexcept { return path; }

    /** Where a user who cannot open a unit finds the fix. */
    static juce::String accessHint();

    /** "A1B2, C3D4", or "none". */
    static juce::String listSerialNumbers (const std::vector<DeviceEntry>& units);

    /** The unit's serial number as kx7ctl shows it: "(no serial number)" when it has none. */
    static juce::String shownSerialNumber (const DeviceEntry& unit);

    /** How long a state request may go unanswered before the unit counts as silent. */
    static constexpr int stateRequestTimeoutMs = HidControlThread::stateReplyDeadlineMs;

private:
    /** Whether the unit is in the link's last listing, where it is opened from. */
    bool unitIsListed (const DeviceEntry& unit);

    kx7::BareProcessor owner;
    kx7::UnitSession session;
    juce::String serialNumber, path;
    std::vector<juce::uint8> lastState;
    int messagesQueued = 0; // since the last waitUntilSent

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandSession)
};
} // namespace kx7ctl
