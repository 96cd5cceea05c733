#pragma once

#include "model/ParameterCatalogue.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

/**
    What the soak run concludes from its records: the program's wire journal, a simulated unit's
    log and state, the preset files and the program's settings file. Plain functions over text, so
    that each conclusion can be tried on a small hand-made record.
*/
namespace kx7soak
{
/** One step for each of the unit's parameters, in device-index order. */
using UnitSteps = std::array<int, wire::numParameters>;

//==============================================================================
/** One line of the wire journal (see device/WireJournal.h). */
struct JournalEvent
{
    enum class Kind
    {
        queued,
        dropped,
        open,
        close,
        write
    };

    juce::int64 timeUs = 0;
    Kind kind = Kind::write;
    juce::String serial;       // queued, open, close, write
    int index = -1, step = -1; // queued, dropped
    juce::String reason;       // dropped: no-unit or unit-changed
    std::vector<int> bytes;    // write
    bool ok = false;           // open, write

    /** A write of the state request, 02 FF FF. */
    bool isStateRequest() const { return kind == Kind::write && bytes == std::vector<int> { 0x02, 0xff, 0xff }; }
};

struct Journal
{
    std::vector<JournalEvent> events;
    int unreadableLines = 0;
};

Journal parseJournal (const juce::String& text);

/** One report a simulated unit received, as `kx7-sim log` prints it. */
struct UnitReport
{
    juce::int64 timeUs = 0;
    std::vector<int> bytes;
};

std::vector<UnitReport> parseUnitLog (const juce::String& text);

/** The 37 steps of `kx7-sim state`, or nothing if its output has no complete steps line. */
std::optional<UnitSteps> parseUnitSteps (const juce::String& stateText);

juce::String hexOf (const std::vector<int>& bytes);

//==============================================================================
/** The journal's successful writes to one unit against the reports that unit logged. */
struct WireComparison
{
    size_t writtenOk = 0, writtenFailed = 0, logged = 0;

    /** Reports equal, position for position, from the first. */
    size_t matchingPrefix = 0;

    /** Pairs in which the unit logged the report after the program's write had returned: the
        pairing cannot be right, since the unit logs a report before the write returns. */
    size_t loggedAfterWriteReturned = 0;

    /** Where the two sequences first part, with the lines around it; empty if they agree. */
    juce::String firstDifference;

    bool exactlyOnceInOrder() const { return writtenOk == logged && matchingPrefix == logged && loggedAfterWriteReturned == 0; }
};

WireComparison compareWrites (const Journal& journal, const juce::String& serial, const std::vector<UnitReport>& unitLog);

//==============================================================================
/** Every change queued for a unit and what became of it. Paced messages go out in the order
    they were queued; a single change goes out between two of them, as soon as the hold before it
    has passed. So the changes of one index are matched, in order, to the set-value writes (or
    unit-changed drops) of that index, each of which carries the latest step set for it: a write
    answers the oldest change still waiting, and covers the others, whose steps it overtook. */
struct QueueAccounting
{
    size_t queued = 0, writtenOk = 0, writtenFailed = 0, droppedUnitChanged = 0;

    /** Changes overtaken by a newer step of their index before they were written: that step was
        written in their place. */
    size_t overtaken = 0;

    /** Changes made while no unit was open: never queued, so not part of the balance. */
    size_t droppedNoUnit = 0;

    /** Queued before the program was asked to close and never written nor dropped. */
    size_t lost = 0;

    /** Queued after the program was asked to close (its last periodic messages, say). */
    size_t leftAtClose = 0;

    /** Writes or drops with no change of their index waiting, or with a step that was not the
        index's since its last write (a stale step). */
    size_t unmatched = 0;

    juce::StringArray problems; // the first few, with their journal lines

    bool allAccountedFor() const { return lost == 0 && unmatched == 0; }
};

QueueAccounting accountQueue (const Journal& journal, const juce::String& serial, juce::int64 closeRequestedUs);

//==============================================================================
/** A stretch in which the unit was unplugged: from just before the unplug request to just after
    the plug request returned, on the journal's clock. */
struct Unplugged
{
    juce::int64 fromUs = 0, toUs = 0;
};

/** Why each failed write to a unit failed, as far as the times tell. */
struct FailedWrites
{
    size_t total = 0;

    /** While the unit was unplugged. */
    size_t whileUnplugged = 0;

    /** After the unit was plugged back, on the handle opened before it was pulled: the program
        had not reopened it yet. */
    size_t onHandleFromBeforeReplug = 0;

    /** Neither: only an injected write fault explains these. */
    size_t otherwise = 0;
};

FailedWrites attributeFailedWrites (const Journal& journal, const juce::String& serial, const std::vector<Unplugged>& unplugged);

/** What the program did about each re-plug of a unit. */
struct Replugs
{
    size_t cycles = 0;

    /** The program closed the unit while it was out (it noticed it had gone). */
    size_t noticed = 0;

    /** It opened the unit again after the plug, before the next unplug (or the end). */
    size_t reopened = 0;

    /** The plugs after which it never opened the unit again, oldest first, on the journal's clock. */
    std::vector<juce::int64> notReopenedAtUs;

    /** Seconds in which the unit was plugged in but the program held only a handle from before
        a re-plug, on which every call fails. */
    double secondsOnDeadHandle = 0.0;
};

/** The last cycle is judged only up to endUs, the end of the run. */
Replugs followReplugs (const Journal& journal, const juce::String& serial, const std::vector<Unplugged>& unplugged, juce::int64 endUs);

//==============================================================================
/** What one side did to which device indices, and when: the user (a knob, a switch, a preset
    loaded or saved, a stereo mode, with stereo's copy of the left channel onto the right) or the
    unit (its own controls). */
struct Touch
{
    enum class Side
    {
        user,
        unit
    };

    juce::int64 timeUs = 0;
    Side side = Side::user;
    std::vector<int> indices;
};

/** The unit's state against the program's parameters, taken with sync off and before any final
    sync, for every index the user touched since the unit last changed it. The unit changes an
    index from its own controls, and every index when the program takes its whole state over (a
    state request written to it, in the journal). */
struct TouchedAgreement
{
    struct Difference
    {
        int index = -1, unitStep = -1, programStep = -1;
        juce::String note; // what became of the user's last value on its way, from the journal
    };

    std::vector<int> checked; // indices whose last change was the user's, ascending
    std::vector<Difference> differences;

    /** A check with nothing to compare proves nothing, so it does not pass. */
    bool agrees() const { return ! checked.empty() && differences.empty(); }
};

TouchedAgreement compareTouchedIndices (const std::vector<Touch>& touches, const Journal& journal, const juce::String& serial, const UnitSteps& unit, const UnitSteps& program);

//==============================================================================
/** Whether the bytes of a preset file are one whole preset, as the program writes them: XML whose
    root is the state type with the 17 channel parameters in the channel's order, each a number
    within its parameter's range. The reason says what is wrong with any other. */
struct PresetVerdict
{
    bool complete = false;
    juce::String reason;
};

PresetVerdict checkPresetBytes (const void* data, size_t size);

/** A preset name that the program's temporary file for a save would have: the target's name,
    "_temp" and a hexadecimal number. */
bool isTemporarySaveName (const juce::String& fileName);

//==============================================================================
/** The 37 steps the program's saved state stands for, from the text of its settings file (the
    "filterState" value), read as the program reads it; nothing if the file holds no readable state. */
std::optional<UnitSteps> stepsFromSettingsFile (const juce::String& settingsText);

/** The display name of a device index, for messages. */
juce::String parameterNameAt (int deviceIndex);
} // namespace kx7soak
