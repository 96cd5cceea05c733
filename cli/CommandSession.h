#pragma once

#include "Outcome.h"

#include "model/ParameterHost.h"
#include "model/UnitSession.h"

namespace kx7ctl
{
/**
    One command's unit, on the same unit session as the program and the plug-ins: the tree, the
    bridge and the link, which kx7ctl reaches only through their public operations. It follows
    no unit: it opens the one the command names, and the unit's state and its own changes reach
    the tree through the bridge, as they reach the program's.
*/
class CommandSession final
{
public:
    CommandSession();

    /** A session whose link reaches units through the given backend (tests). */
    explicit CommandSession (HidBackend& backend);
    ~CommandSession();

    juce::AudioProcessorValueTreeState& getTree() noexcept { return session.getParameterTree(); }
    HidControlThread& getLink() noexcept { return session.getLink(); }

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

    /** Queues one value for the open unit; the next message waits holdMs after it is written. */
    void send (const juce::String& parameterId, float value, int holdMs);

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
    HidControlThread::StateAnswer requestState();

    /** Whether the unit is in the link's last listing, where it is opened from. */
    bool unitIsListed (const DeviceEntry& unit);

    kx7::BareProcessor owner;
    kx7::UnitSession session;
    HidControlThread& link { session.getLink() };
    juce::String serialNumber, path;
    std::vector<juce::uint8> lastState;
    juce::Array<int> indicesSent; // since the last waitUntilSent
    int messagesQueued = 0;
    int lastHoldMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandSession)
};
} // namespace kx7ctl
