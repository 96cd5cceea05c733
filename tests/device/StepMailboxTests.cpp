/*
 * Plays the control thread by hand on a single thread, so each race is just an order of calls. A
 * step is noted at an index and its flag raised; the writer then asks whether anything was raised,
 * takes the flag of one index, reads what is due and reports the number it sent. That number ties
 * a write to the set it carried, which lets a later set stay due and lets an answer be compared
 * with what was set since it was asked for.
 */
#include "device/StepMailbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** What the control thread does with a raised flag: take it, read what is due, send it. */
int writeDue (StepMailbox& mailbox, size_t index)
{
    EXPECT_TRUE (mailbox.takeRaised (index));
    const auto due = mailbox.due (index);
    // Reports the number read with the step, so a set made in between is not counted as sent.
    mailbox.sent (index, due.number);
    return due.rawStep;
}

void set (StepMailbox& mailbox, size_t index, int step)
{
    mailbox.note (index, step, false);
    mailbox.raise (index);
}

TEST (StepMailbox, ANewerSetOvertakesAnUnwrittenOlderOne)
{
    StepMailbox mailbox;
    set (mailbox, 3, 10);
    set (mailbox, 3, 20);

    ASSERT_TRUE (mailbox.takeAnyRaised());
    // takeAnyRaised leaves the flag of index 3 up; takeRaised inside writeDue is what takes it.
    EXPECT_EQ (mailbox.raisedCount(), 1u);
    EXPECT_EQ (writeDue (mailbox, 3), 20);
    EXPECT_FALSE (mailbox.pending (3));

    // One write for both sets: nothing more is due.
    EXPECT_FALSE (mailbox.takeAnyRaised());
    EXPECT_FALSE (mailbox.takeRaised (3));
}

TEST (StepMailbox, OnlyTheFirstFlagRaisedAsksToWakeTheWriter)
{
    StepMailbox mailbox;
    mailbox.note (1, 1, false);
    EXPECT_TRUE (mailbox.raise (1));
    mailbox.note (2, 2, false);
    EXPECT_FALSE (mailbox.raise (2));

    // Once the writer has looked, the next raise wakes it again.
    ASSERT_TRUE (mailbox.takeAnyRaised());
    mailbox.note (1, 5, false);
    // True although nobody took index 1's own flag: waking depends on takeAnyRaised having been
    // called since the last raise, not on which index is raised.
    EXPECT_TRUE (mailbox.raise (1));
}

TEST (StepMailbox, AStepSetWhileTheOlderIsWrittenStaysDue)
{
    StepMailbox mailbox;
    set (mailbox, 7, 10);
    ASSERT_TRUE (mailbox.takeAnyRaised());
    ASSERT_TRUE (mailbox.takeRaised (7));
    const auto due = mailbox.due (7);

    // Set between reading what is due and sending it.
    set (mailbox, 7, 11);
    // The number belongs to step 10, so step 11 stays pending and its own flag leads to a second
    // write.
    mailbox.sent (7, due.number);

    EXPECT_EQ (due.rawStep, 10);
    EXPECT_TRUE (mailbox.pending (7));
    ASSERT_TRUE (mailbox.takeAnyRaised());
    EXPECT_EQ (writeDue (mailbox, 7), 11);
    EXPECT_FALSE (mailbox.pending (7));
}

TEST (StepMailbox, AFlagPutBackIsWrittenNextTime)
{
    StepMailbox mailbox;
    set (mailbox, 4, 9);
    ASSERT_TRUE (mailbox.takeAnyRaised());
    ASSERT_TRUE (mailbox.takeRaised (4));

    // Nothing is noted again: sent was never called, so step 9 is still what due returns.
    mailbox.raiseAgain (4);
    ASSERT_TRUE (mailbox.takeAnyRaised());
    EXPECT_EQ (writeDue (mailbox, 4), 9);
}

TEST (StepMailbox, AStepToReadAtWriteTimeSaysSo)
{
    StepMailbox mailbox;
    mailbox.note (5, 0, true);
    EXPECT_TRUE (mailbox.due (5).readAtWrite);

    mailbox.note (5, 8, false);
    EXPECT_FALSE (mailbox.due (5).readAtWrite);
    EXPECT_EQ (mailbox.due (5).rawStep, 8);
}

TEST (StepMailbox, AStepSetAfterAnAnswerWasAskedIsNewerThanIt)
{
    const struct
    {
        const char* name;
        bool setAndSentBefore, setAfter, sentAfter, newer;
    } cases[] = {
        { "nothing set", false, false, false, false },
        { "set and sent before asking", true, false, false, false },
        { "set after asking", false, true, false, true },
        { "set after asking and sent since", false, true, true, true },
        { "sent before, set again after", true, true, false, true },
    };

    for (const auto& c : cases)
    {
        StepMailbox mailbox;
        const size_t index = 12, other = 13;

        if (c.setAndSentBefore)
        {
            set (mailbox, index, 1);
            // Works without takeAnyRaised, since takeRaised looks at the flag of this index.
            writeDue (mailbox, index);
        }

        const auto asked = mailbox.sentNumbers();

        if (c.setAfter)
            set (mailbox, index, 2);

        if (c.sentAfter)
            writeDue (mailbox, index);

        // Compares with the numbers as they stood when asked, not with what is pending: in "set
        // after asking and sent since" nothing is pending any more, yet the step is still newer.
        EXPECT_EQ (mailbox.setSince (index, asked[index]), c.newer) << c.name;
        EXPECT_FALSE (mailbox.setSince (other, asked[other])) << c.name;
    }
}

TEST (StepMailbox, DroppingEverythingLeavesNothingDueNorPending)
{
    StepMailbox mailbox;
    set (mailbox, 0, 40);
    set (mailbox, 36, 2);
    mailbox.note (20, 5, false); // as a queued message does, without a flag

    std::vector<std::pair<int, int>> dropped;
    // Only flagged steps are reported, in index order; index 20 has no flag, so it is cleared
    // without a call.
    mailbox.dropAll ([&] (int index, int step)
                     { dropped.emplace_back (index, step); });

    EXPECT_EQ (dropped, (std::vector<std::pair<int, int>> { { 0, 40 }, { 36, 2 } }));
    EXPECT_EQ (mailbox.raisedCount(), 0u);

    for (size_t i = 0; i < (size_t) wire::numParameters; ++i)
        EXPECT_FALSE (mailbox.pending (i)) << i;
}

TEST (StepMailbox, OnlyTheThirtySevenParameterIndicesAreIndices)
{
    EXPECT_TRUE (StepMailbox::isIndex (0));
    EXPECT_TRUE (StepMailbox::isIndex (36));
    EXPECT_FALSE (StepMailbox::isIndex (37));
    EXPECT_FALSE (StepMailbox::isIndex (-1));
}
} // namespace
