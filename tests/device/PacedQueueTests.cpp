/*
 * Exercises a queue that carries device messages one at a time, each with a hold in milliseconds,
 * next to a mailbox that keeps the latest step of each parameter. A message enters through push,
 * which also notes its step in the mailbox if its index is a parameter, and leaves through
 * takeNext, whose result tells whether it was taken, must wait, belongs to another unit or was not
 * there. Queue and mailbox share state, so several tests check both after one call. The hold tests
 * need no queue: they run the static wait against a clock that moves by hand.
 */
#include "device/PacedQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Dropped = std::vector<std::pair<int, int>>;

struct PacedQueueTest : testing::Test
{
    StepMailbox mailbox;
    // Built from the mailbox, so the mailbox has to be declared above it.
    PacedQueue queue { mailbox };
    Dropped dropped;

    void SetUp() override
    {
        // A unit must be chosen before anything can be pushed. What this first call drops is of no
        // interest, so its callback ignores it.
        queue.startOver ("A1B2", [] (int, int) {});
    }

    bool push (const QueueMessage& message, bool unitThere = true)
    {
        return queue.push (message, false, unitThere, [] (const PacedQueue::Entry&) {});
    }

    PacedQueue::Next next (PacedQueue::Entry& entry, const juce::String& openUnit = "A1B2", bool mayWrite = true)
    {
        return queue.takeNext (openUnit, entry, [=]
                               { return mayWrite; });
    }

    void startOver (const juce::String& unit)
    {
        // Drops are appended, so a test calling this twice would see both rounds in one list.
        queue.startOver (unit, [this] (int index, int step)
                         { dropped.emplace_back (index, step); });
    }
};

TEST_F (PacedQueueTest, MessagesComeOutInOrderEachWithItsHold)
{
    const QueueMessage messages[] = { { 1, 1.0f, 22 }, { 39, 3.0f, 0 }, { 2, 2.0f, 22 } };

    for (const auto& m : messages)
        ASSERT_TRUE (push (m));

    EXPECT_EQ (queue.size(), 3u);

    for (const auto& m : messages)
    {
        PacedQueue::Entry entry;
        ASSERT_EQ (next (entry), PacedQueue::Next::taken);
        EXPECT_EQ (entry.message.index, m.index);
        EXPECT_EQ (entry.message.rawValue, m.rawValue);
        EXPECT_EQ (entry.message.delayMs, m.delayMs);
        EXPECT_EQ (entry.unit, "A1B2");
    }

    PacedQueue::Entry entry;
    EXPECT_EQ (next (entry), PacedQueue::Next::empty);
}

// Two separate reasons for refusal: first the caller reports that no unit is there, then the
// caller says there is one but none is chosen. A refused message must leave no pending step in the
// mailbox either.
TEST_F (PacedQueueTest, WithNoUnitNothingIsQueued)
{
    EXPECT_FALSE (push ({ 1, 1.0f, 0 }, false));

    startOver ({});
    EXPECT_FALSE (push ({ 1, 1.0f, 0 }));
    EXPECT_EQ (queue.size(), 0u);
    EXPECT_FALSE (mailbox.pending (1));
}

TEST_F (PacedQueueTest, AQueuedStepIsTheIndexsLatestUntilANewerSetOvertakesIt)
{
    // 300 goes on the wire as its low byte, and so it stands in the mailbox.
    ASSERT_TRUE (push ({ 3, 300.0f, 22 }));
    EXPECT_TRUE (mailbox.pending (3));
    // 300 - 256 = 44.
    EXPECT_EQ (mailbox.due (3).rawStep, 44);

    // A step set afterwards is written in the message's place, and its flag with it.
    mailbox.note (3, 20, false);
    mailbox.raise (3);

    PacedQueue::Entry entry;
    ASSERT_EQ (next (entry), PacedQueue::Next::taken);
    EXPECT_EQ (entry.message.delayMs, 22);
    // Taking the entry yields the hold of the queued message, 22 ms, while the step to write is
    // read from the mailbox, where 20 has replaced 44. The raised flag is gone too, so the same
    // step isn't written a second time.
    EXPECT_EQ (mailbox.due (3).rawStep, 20);
    EXPECT_FALSE (mailbox.takeRaised (3));

    // The step stays pending after the take; reporting its number as sent is what clears it.
    mailbox.sent (3, mailbox.due (3).number);
    EXPECT_FALSE (mailbox.pending (3));
}

TEST_F (PacedQueueTest, AMessageForNoParameterLeavesTheMailboxAlone)
{
    ASSERT_TRUE (push ({ 39, 3.0f, 0 }));
    EXPECT_EQ (mailbox.raisedCount(), 0u);

    for (size_t i = 0; i < (size_t) wire::numParameters; ++i)
        EXPECT_FALSE (mailbox.pending (i)) << i;
}

TEST_F (PacedQueueTest, NothingIsTakenWhileWritingMustWait)
{
    ASSERT_TRUE (push ({ 1, 1.0f, 0 }));

    PacedQueue::Entry entry;
    EXPECT_EQ (next (entry, "A1B2", false), PacedQueue::Next::waiting);
    // A refused write leaves the message in the queue, so the next call can still take it.
    EXPECT_EQ (queue.size(), 1u);
    EXPECT_EQ (next (entry), PacedQueue::Next::taken);
}

TEST_F (PacedQueueTest, ANewChoiceDropsWhatWasQueuedAndSetForTheUnitBefore)
{
    ASSERT_TRUE (push ({ 1, 1.0f, 22 }));
    ASSERT_TRUE (push ({ 39, 3.0f, 0 }));
    mailbox.note (5, 30, false);
    mailbox.raise (5);

    startOver ("C3D4");

    // Queued messages come first, in their order, then the raised step. Index 1 is both queued and
    // pending in the mailbox, yet is reported once.
    EXPECT_EQ (dropped, (Dropped { { 1, 1 }, { 39, 3 }, { 5, 30 } }));
    EXPECT_EQ (queue.size(), 0u);
    EXPECT_EQ (mailbox.raisedCount(), 0u);
    EXPECT_FALSE (mailbox.pending (1));
    EXPECT_FALSE (mailbox.pending (5));
    EXPECT_EQ (queue.getUnit(), "C3D4");

    // Queued for the new choice while the unit chosen before is still open: never written to it.
    ASSERT_TRUE (push ({ 4, 4.0f, 0 }));
    PacedQueue::Entry entry;
    // Unlike waiting, this result removes the entry: it is handed out with its unit so the caller
    // can account for it, and the next call finds the queue empty.
    EXPECT_EQ (next (entry, "A1B2"), PacedQueue::Next::otherUnit);
    EXPECT_EQ (entry.unit, "C3D4");
    EXPECT_EQ (next (entry, "A1B2"), PacedQueue::Next::empty);
}

TEST_F (PacedQueueTest, TheEntryIsSeenQueuedBeforeItCanBeTaken)
{
    std::vector<juce::String> seen;
    // The callback has run by the time push returns, and it sees the finished entry: its unit, its
    // message and the read flag given as the second argument.
    ASSERT_TRUE (queue.push ({ 6, 6.0f, 0 }, true, true, [&] (const PacedQueue::Entry& entry)
                             { seen.push_back (entry.unit + " " + juce::String (entry.message.index) + (entry.readAtWrite ? " read" : "")); }));

    EXPECT_EQ (seen, (std::vector<juce::String> { "A1B2 6 read" }));
    EXPECT_TRUE (mailbox.due (6).readAtWrite);
}

//==============================================================================
/** A clock that moves only when the hold sleeps or yields; a sleep may oversleep. */
struct FakeClock final : PacedQueue::Clock
{
    // Mutable because the clock's sleep and yield are const. The fractional start matters: a 1 ms
    // hold must last until 1001.4, and one reckoned in whole milliseconds could stop at 1001,
    // after 0.6 ms.
    mutable double now = 1000.4;
    double oversleepMs = 0.0;
    mutable int sleeps = 0, yields = 0;

    double nowMs() const override { return now; }

    void sleep (int ms) const override
    {
        ++sleeps;
        now += ms + oversleepMs;
    }

    void yield() const override
    {
        ++yields;
        // Time must advance here as well, or a hold that yields until its end would loop forever.
        now += 0.25;
    }

    const PacedQueue::Clock& clock() const { return *this; }
};

TEST (PacedQueueHold, AHoldNeverEndsBeforeItsWholeLength)
{
    for (const double oversleep : { 0.0, 0.6, 3.0 })
    {
        for (const int ms : { 1, 2, 3, 22, 100 })
        {
            FakeClock fake;
            fake.oversleepMs = oversleep;
            const auto start = fake.now;
            PacedQueue::hold (
                ms, []
                { return false; },
                fake.clock());

            // The lower bound holds for each oversleep; the upper one below is checked just for
            // exact sleeps, since a 3 ms oversleep may by itself carry the hold past its end.
            EXPECT_GE (fake.now - start, (double) ms) << ms << " ms, oversleeping " << oversleep;

            // Asleep for most of it: the last moments yield instead of sleeping past the end.
            if (oversleep == 0.0)
            {
                EXPECT_LT (fake.now - start, ms + 1.0) << ms;
            }
        }
    }
}

TEST (PacedQueueHold, AHoldEndsEarlyWhenAskedAndANoneHoldWaitsNotAtAll)
{
    FakeClock fake;
    const auto start = fake.now;
    PacedQueue::hold (
        22, [&]
        { return fake.sleeps > 0; },
        fake.clock());
    // One sleep that ends short of 22 ms shows that the hold sleeps in parts and asks again after
    // each, which is what lets it be cut short.
    EXPECT_EQ (fake.sleeps, 1);
    EXPECT_LT (fake.now - start, 22.0);

    FakeClock none;
    PacedQueue::hold (
        0, []
        { return false; },
        none.clock());
    // A zero hold must not even yield.
    EXPECT_EQ (none.sleeps + none.yields, 0);
}
} // namespace
