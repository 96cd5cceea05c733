#pragma once

#include <juce_core/juce_core.h>

/**
    An opt-in record of the traffic with the unit, for diagnosing a session and for the soak run:
    with KX7_WIRE_JOURNAL set to a file path, the control thread appends one line per event to
    that file. Unset (the normal case), every call returns at once.

    Each line starts with CLOCK_MONOTONIC microseconds, the clock the simulated unit's log uses:

        <us> queued <serial> <index> <step>         a change taken into the queue, for that unit
        <us> dropped <index> <step> <reason>        not sent: no-unit, unit-changed, closed, stopped,
                                                    or recall (a session that went before its unit opened)
        <us> open <serial> ok|failed
        <us> close <serial> [failing]               failing: let go after failed calls in a row
        <us> write <serial> <hex bytes> ok|failed   every report written, state requests included
*/
namespace kx7::journal
{
bool isEnabled();
void record (const juce::String& line);
} // namespace kx7::journal
