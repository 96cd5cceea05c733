/*
 * Drives a simulated unit directly, without a daemon. Reports from the host go in through receive,
 * while turn and inject act as the unit itself; whatever the unit would send is queued until
 * takeDueReports is called with a late enough time. Time is just the number of microseconds passed
 * in, so no test has to sleep. A full-state reply is an id byte followed by the steps in order of
 * index, so index i is found at byte i + 1.
 */
#include "SimUnit.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kx7sim;

namespace
{
using Bytes = std::vector<uint8_t>;

void send (SimUnit& unit, const Bytes& report, int64_t timeUs = 1000)
{
    unit.receive (report.data(), report.size(), timeUs);
}

// Builds the reply the unit should give for these steps. The copy starts at byte 1, behind the id,
// so the report must be at least one byte longer than the steps.
Bytes stateReportOf (const Steps& steps)
{
    Bytes report ((size_t) wire::inputReportSize);
    report[0] = wire::fullStateReportId;
    std::copy (steps.begin(), steps.end(), report.begin() + 1);
    return report;
}
} // namespace

TEST (SimUnit, PowersOnWithMiddleFrequenciesAndGainsSwitchesOffAndDualMono)
{
    const auto steps = SimUnit ("A1B2").getSteps();

    // The channels start at 0 and 17. Each has ten controls in the middle position followed by
    // seven switches that are off: 0 to 9 and 10 to 16, then 17 to 26 and 27 to 33. The stereo
    // modes follow from 34.
    for (int channel : { 0, 17 })
    {
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (steps[(size_t) (channel + i)], 20) << "index " << channel + i;

        for (int i = 10; i < 17; ++i)
            EXPECT_EQ (steps[(size_t) (channel + i)], 0) << "index " << channel + i;
    }

    EXPECT_EQ (steps[34], 40);
    EXPECT_EQ (steps[35], 0);
    EXPECT_EQ (steps[36], 0);
}

TEST (SimUnit, AnswersTheStateRequestWithExactlyItsStateAfterTheLatency)
{
    SimUnit unit ("A1B2");
    unit.setStateLatencyMs (5);
    send (unit, { 0x02, 0x00, 0x07 });
    // In hex, 24 is index 36 and 28 is step 40, so this chooses mid/side, and byte 37 of the reply
    // must hold 40.
    send (unit, { 0x02, 0x24, 0x28 });
    send (unit, { 0x02, 0xFF, 0xFF }, 10000);

    // The request came at 10000 and the latency is 5 ms, or 5000 microseconds, so the reply is due
    // at exactly 15000: not one microsecond earlier, but at that time itself.
    EXPECT_TRUE (unit.takeDueReports (14999).empty()) << "the reply came before its latency";

    const auto due = unit.takeDueReports (15000);
    ASSERT_EQ (due.size(), 1u);
    EXPECT_EQ (due[0], stateReportOf (unit.getSteps()));
    EXPECT_EQ (due[0].size(), (size_t) wire::inputReportSize);
    EXPECT_EQ (due[0][1], 7);
    EXPECT_EQ (due[0][37], 40);
    // Taking a report removes it, so one request brings one reply however late the unit is asked
    // again.
    EXPECT_TRUE (unit.takeDueReports (1000000).empty());
}

TEST (SimUnit, StateReplyIsTheStateAtTheTimeOfTheRequest)
{
    SimUnit unit ("A1B2");
    const auto before = unit.getSteps();
    send (unit, { 0x02, 0xFF, 0xFF }, 0);
    // Changes a step after the request but before the reply is collected. The reply must hold the
    // earlier steps, so they have to be copied when the request arrives.
    send (unit, { 0x02, 0x05, 0x01 }, 1);

    const auto due = unit.takeDueReports (1000000);
    ASSERT_EQ (due.size(), 1u);
    EXPECT_EQ (due[0], stateReportOf (before));
}

TEST (SimUnit, StateLatencyNeverLeavesTheRequestUnanswered)
{
    SimUnit unit ("A1B2");
    unit.setStateLatencyMs (-1);
    send (unit, { 0x02, 0xFF, 0xFF });

    // Nothing is queued at all, as opposed to a reply with a very late due time. The request is
    // still logged.
    EXPECT_EQ (unit.getScheduledReportCount(), 0u);
    EXPECT_EQ (unit.getLog().size(), 1u);
}

TEST (SimUnit, SetValueReportsSetStepsInRangeAndIgnoreLargerSteps)
{
    struct Case
    {
        Bytes report;
        int index;
        int expectedStep;
    };

    // The indices stay below 34, since choosing a stereo mode would change other steps too. The
    // last two cases expect 20, the power-on step, because 41 and 255 are ignored and not clamped
    // to 40.
    const Case cases[] = {
        { { 0x02, 0x00, 0x00 }, 0, 0 },
        { { 0x02, 0x03, 0x14 }, 3, 20 },
        { { 0x02, 0x0A, 0x28 }, 10, 40 },
        { { 0x02, 0x21, 0x28 }, 33, 40 },
        { { 0x02, 0x11, 0x01 }, 17, 1 },
        { { 0x02, 0x03, 0x29 }, 3, 20 }, // 41: beyond the unit's range, ignored
        { { 0x02, 0x08, 0xFF }, 8, 20 },
    };

    for (auto& c : cases)
    {
        SimUnit unit ("A1B2");
        // Starts from all the power-on steps and changes one, so the comparison also catches a
        // control that moved by mistake.
        auto expected = unit.getSteps();
        expected[(size_t) c.index] = (uint8_t) c.expectedStep;

        send (unit, c.report);

        EXPECT_EQ (unit.getSteps(), expected) << "report 02 " << (int) c.report[1] << " " << (int) c.report[2];
        EXPECT_EQ (unit.getScheduledReportCount(), 0u) << "a set-value report is never answered";
        EXPECT_TRUE (unit.getOtherValues().empty());
    }
}

// The stereo modes are one selector on the unit: written from the host or turned on the unit,
// it ends holding exactly one, and a mode goes off only when another is chosen.
TEST (SimUnit, HoldsExactlyOneStereoMode)
{
    using Modes = std::array<int, 3>; // steps of 34 dual mono, 35 stereo, 36 mid/side

    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> writes; // index, step, in order
        Modes expected;
    };

    // Choosing a mode sets the others to 0, while a 0 written to the mode in use is ignored, or
    // none would be left. The chosen mode keeps the step it was given: { 36, 1 } ends as 0, 0, 1
    // and not as 0, 0, 40.
    const Case cases[] = {
        { "power-on", {}, { 40, 0, 0 } },
        { "stereo on", { { 35, 40 } }, { 0, 40, 0 } },
        { "mid/side on", { { 36, 40 } }, { 0, 0, 40 } },
        { "dual mono on again", { { 36, 40 }, { 34, 40 } }, { 40, 0, 0 } },
        { "every mode in turn", { { 35, 40 }, { 36, 40 }, { 34, 40 }, { 35, 40 } }, { 0, 40, 0 } },
        { "the mode in use chosen again", { { 35, 40 }, { 35, 40 } }, { 0, 40, 0 } },
        { "the mode in use set to 0", { { 34, 0 } }, { 40, 0, 0 } },
        { "the mode in use set to 0 after a change", { { 36, 40 }, { 36, 0 } }, { 0, 0, 40 } },
        { "a mode not in use set to 0", { { 35, 40 }, { 36, 0 } }, { 0, 40, 0 } },
        { "a mode on, then the one it replaced set to 0", { { 35, 40 }, { 34, 0 } }, { 0, 40, 0 } },
        { "any step above 0 chooses", { { 36, 1 } }, { 0, 0, 1 } },
        { "a step beyond 40 is ignored", { { 35, 41 } }, { 40, 0, 0 } },
    };

    const auto modesOf = [] (const Bytes& stateReport)
    { return Modes { stateReport[1 + 34], stateReport[1 + 35], stateReport[1 + 36] }; };

    for (const auto& c : cases)
    {
        // Written by the host: the full-state answer holds one mode, the log every report as sent.
        {
            SimUnit unit ("A1B2");
            unit.setStateLatencyMs (0);
            std::vector<Bytes> written;

            for (auto [index, step] : c.writes)
                written.push_back ({ 0x02, (uint8_t) index, (uint8_t) step });

            for (const auto& report : written)
                send (unit, report);

            send (unit, { 0x02, 0xFF, 0xFF });
            // The latest possible time empties the queue, so an answer to one of the set-value
            // reports would make the count more than 1.
            const auto due = unit.takeDueReports (INT64_MAX);
            ASSERT_EQ (due.size(), 1u) << c.name << ": a set-value report is never answered";
            EXPECT_EQ (modesOf (due[0]), c.expected) << c.name;
            EXPECT_TRUE (std::equal (due[0].begin() + 1, due[0].begin() + 1 + wire::firstStereoModeIndex, SimUnit::powerOnSteps().begin()))
                << c.name << ": a stereo mode changed a channel's control";

            std::vector<Bytes> logged;

            for (const auto& entry : unit.getLog())
                logged.push_back (entry.bytes);

            // The state request is logged like any other report, so it belongs at the end of the
            // expected list.
            written.push_back ({ 0x02, 0xFF, 0xFF });
            EXPECT_EQ (logged, written) << c.name;
        }

        // Turned on the unit itself: the same end state, and a change report only for a mode that
        // was chosen, never for the ones that went off.
        if (std::all_of (c.writes.begin(), c.writes.end(), [] (auto& w)
                         { return w.second <= wire::lastStep; }))
        {
            // The case with step 41 does not get here: turn refuses such a step, whereas the same
            // report from the host is logged and ignored.
            SimUnit unit ("A1B2");
            std::vector<Bytes> expectedReports;

            for (auto [index, step] : c.writes)
            {
                // Turning the mode in use to 0 still returns true, although it changes nothing and
                // sends no report.
                EXPECT_TRUE (unit.turn (index, step, 0)) << c.name;

                if (step > 0)
                    expectedReports.push_back ({ wire::changeReportId, (uint8_t) index, (uint8_t) step });
            }

            EXPECT_EQ (unit.takeDueReports (INT64_MAX), expectedReports) << c.name;
            const auto& steps = unit.getSteps();
            EXPECT_EQ ((Modes { steps[34], steps[35], steps[36] }), c.expected) << c.name;
            EXPECT_TRUE (unit.getLog().empty()) << c.name;
        }
    }
}

TEST (SimUnit, OtherIndicesAreLoggedAndStoredButChangeNoStep)
{
    SimUnit unit ("A1B2");
    const auto steps = unit.getSteps();

    for (int index = wire::numParameters; index <= 255; ++index)
    {
        // Index 255 also begins the state request, 02 FF FF. With the value 1 it is stored like
        // its neighbours, and the check on scheduled reports confirms that it asked for nothing.
        const uint8_t value = index == 255 ? 0x01 : (uint8_t) (index % 41);
        send (unit, { 0x02, (uint8_t) index, value });
        EXPECT_EQ (unit.getOtherValues().at (index), value) << "index " << index;
    }

    EXPECT_EQ (unit.getSteps(), steps);
    EXPECT_EQ (unit.getLog().size(), (size_t) (256 - wire::numParameters));
    EXPECT_EQ (unit.getOtherValues().size(), (size_t) (256 - wire::numParameters));
    EXPECT_EQ (unit.getScheduledReportCount(), 0u);

    send (unit, { 0x02, 38, 0 });
    EXPECT_EQ (unit.getOtherValues().at (38), 0) << "the last value seen wins";
    EXPECT_EQ (unit.getOtherValues().count (5), 0u) << "control indices have steps, not other values";
}

TEST (SimUnit, ReportsOfTheWrongLengthOrIdAreLoggedAndOtherwiseIgnored)
{
    // Near misses of valid reports: too short, a set-value or a state request with one byte too
    // many, and the right length with another id. A check of the length or of the id alone would
    // accept some of them.
    const Bytes cases[] = {
        { 0x02 },
        { 0x02, 0x03 },
        { 0x02, 0x03, 0x05, 0x00 },
        { 0x02, 0xFF, 0xFF, 0x00 },
        { 0x05, 0x03, 0x05 },
        { 0x01, 0x03, 0x05 },
        Bytes (38, 0x02),
    };

    for (auto& report : cases)
    {
        SimUnit unit ("A1B2");
        const auto steps = unit.getSteps();
        send (unit, report, 42);

        EXPECT_EQ (unit.getSteps(), steps) << "length " << report.size();
        EXPECT_TRUE (unit.getOtherValues().empty());
        EXPECT_EQ (unit.getScheduledReportCount(), 0u);
        ASSERT_EQ (unit.getLog().size(), 1u);
        EXPECT_EQ (unit.getLog()[0].bytes, report);
        EXPECT_EQ (unit.getLog()[0].timeUs, 42);
    }
}

TEST (SimUnit, LogKeepsEveryReportInOrderUntilCleared)
{
    SimUnit unit ("A1B2");
    send (unit, { 0x02, 0x03, 0x05 }, 10);
    send (unit, { 0x02, 0x29, 0x01 }, 20);
    send (unit, { 0x02, 0xFF, 0xFF }, 30);

    ASSERT_EQ (unit.getLog().size(), 3u);
    EXPECT_EQ (unit.getLog()[1].bytes, (Bytes { 0x02, 0x29, 0x01 }));
    EXPECT_EQ (unit.getLog()[2].timeUs, 30);

    unit.clearLog();
    EXPECT_TRUE (unit.getLog().empty());
}

TEST (SimUnit, TurningAControlSetsItsStepAndSendsAChangeReport)
{
    SimUnit unit ("A1B2");

    EXPECT_TRUE (unit.turn (5, 33, 100));
    EXPECT_EQ (unit.getSteps()[5], 33);
    // A change report is due at the time of the turn itself; the state latency does not delay it.
    EXPECT_EQ (unit.takeDueReports (100), (std::vector<Bytes> { { wire::changeReportId, 5, 33 } }));

    // Index 37, index -1 and step 41 lie just outside the ranges. A refused turn must leave
    // nothing in the queue.
    EXPECT_FALSE (unit.turn (37, 1, 100));
    EXPECT_FALSE (unit.turn (-1, 1, 100));
    EXPECT_FALSE (unit.turn (0, 41, 100));
    EXPECT_EQ (unit.getScheduledReportCount(), 0u);
    EXPECT_TRUE (unit.getLog().empty()) << "the unit's own knobs are not received reports";
}

TEST (SimUnit, InputReportsComeOutInOrderOfDueTime)
{
    SimUnit unit ("A1B2");
    unit.setStateLatencyMs (5);
    // The reply is due at 5000 although it was asked for first, so it comes out after the two
    // reports made at 1000.
    send (unit, { 0x02, 0xFF, 0xFF }, 0);
    unit.turn (1, 2, 1000);
    unit.inject ({ 0x07 }, 1000);

    const auto due = unit.takeDueReports (10000);
    ASSERT_EQ (due.size(), 3u);
    EXPECT_EQ (due[0], (Bytes { wire::changeReportId, 1, 2 }));
    EXPECT_EQ (due[1], (Bytes { 0x07 })) << "reports due together keep the order they were made";
    EXPECT_EQ (due[2][0], wire::fullStateReportId);
    // With nothing queued, the next due time is the largest value there is.
    EXPECT_EQ (unit.nextDueTime(), INT64_MAX);
}

TEST (SimUnit, FaultCountsAreUsedUpOnePerCall)
{
    SimUnit unit ("A1B2");
    // Writes and reads are counted separately: using up both write failures leaves the read
    // failure in place. At 0 a count stays there and the calls succeed again.
    unit.failNextWrites (2);
    unit.failNextReads (1);

    EXPECT_TRUE (unit.consumeWriteFailure());
    EXPECT_TRUE (unit.consumeWriteFailure());
    EXPECT_FALSE (unit.consumeWriteFailure());
    EXPECT_TRUE (unit.consumeReadFailure());
    EXPECT_FALSE (unit.consumeReadFailure());
}
