/*
 * Follows state requests from being added to being answered, with the time passed in as plain
 * numbers. A request waits until the writer takes it and reports it as asked; from then on it is
 * in flight until a full state arrives, its deadline passes, the unit closes or everything is
 * abandoned. A request that timed out leaves an answer owed by the unit, which must be taken out
 * of the way before a later request can be answered.
 */
#include "device/StateRequests.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{
/** A state request on its own: no thread, no unit, time given by hand. */
struct StateRequestsTest : testing::Test
{
    kx7::WakeSignal wake;
    StateRequests requests { wake };
    // One slot for each add, in order. An empty optional means not answered yet; an answer with no
    // steps means the request ended without a state.
    std::vector<std::optional<StateRequests::Answer>> answers;

    bool add (int deadlineMs, bool unitThere = true)
    {
        const auto slot = answers.size();
        answers.emplace_back();
        // Captures the slot's number, not a reference to it: a later add may reallocate the vector
        // while this reply is still outstanding.
        StateRequests::Reply reply = [this, slot] (const StateRequests::Answer& a)
        { answers[slot] = a; };
        return requests.add (reply, deadlineMs, [=]
                             { return unitThere; });
    }

    // Plays the writer's part: takes whatever is waiting as one group and marks it asked at nowMs,
    // from which the deadlines count.
    void ask (juce::uint32 nowMs, juce::uint32 sentFirst = 0)
    {
        StateRequests::Answer sent;
        sent.serial = "A1B2";
        sent.sentWhenAsked[0] = sentFirst;
        requests.asked (requests.takeWaiting(), sent, nowMs);
    }

    static wire::InputReport fullState (juce::uint8 first)
    {
        wire::InputReport report;
        report.kind = wire::InputReport::Kind::fullState;
        report.steps[0] = first;
        return report;
    }

    // A report that is no full state; passing it to take just lets the deadlines be checked
    // against the given time.
    static wire::InputReport timedOut() { return {}; }
};

TEST_F (StateRequestsTest, TheAnswerCarriesTheStateAndWhatHadBeenSentWhenAsked)
{
    ASSERT_TRUE (add (500));
    EXPECT_TRUE (requests.areWaiting());
    EXPECT_FALSE (requests.inFlight());

    ask (1000, 7);
    EXPECT_FALSE (requests.areWaiting());
    EXPECT_TRUE (requests.inFlight());
    EXPECT_TRUE (requests.wantReading());

    requests.take (fullState (33), 1010);
    ASSERT_TRUE (answers[0].has_value());
    ASSERT_FALSE (answers[0]->steps.empty());
    EXPECT_EQ (answers[0]->steps[0], 33);
    EXPECT_EQ (answers[0]->sentWhenAsked[0], 7u);
    EXPECT_EQ (answers[0]->serial, "A1B2");
    EXPECT_FALSE (requests.inFlight());
    EXPECT_FALSE (requests.wantReading());

    // The writer is woken: a request waiting behind this one may go.
    EXPECT_TRUE (wake.wait (0));
}

TEST_F (StateRequestsTest, WithNoUnitARequestIsNotTaken)
{
    EXPECT_FALSE (add (500, false));
    EXPECT_FALSE (requests.areWaiting());
}

TEST_F (StateRequestsTest, RequestsAskedTogetherWaitForTheLatestDeadline)
{
    ASSERT_TRUE (add (100));
    ASSERT_TRUE (add (400));
    ask (1000);

    // Asked at 1000, the pair runs until 1000 + 400 = 1400. At 1200 the 100 ms request is past its
    // own deadline but still gets no answer.
    requests.take (timedOut(), 1200);
    EXPECT_FALSE (answers[0].has_value());

    requests.take (timedOut(), 1400);
    ASSERT_TRUE (answers[0].has_value() && answers[1].has_value());
    EXPECT_TRUE (answers[0]->steps.empty());
    EXPECT_TRUE (answers[1]->steps.empty());
}

TEST_F (StateRequestsTest, ALateAnswerIsNotTakenForTheNextRequest)
{
    ASSERT_TRUE (add (500));
    ask (1000);
    requests.take (timedOut(), 1500);
    ASSERT_TRUE (answers[0].has_value());
    EXPECT_TRUE (answers[0]->steps.empty());

    // Still owed: reading goes on to take it out of the way.
    EXPECT_TRUE (requests.wantReading());

    ASSERT_TRUE (add (500));
    ask (1600);
    requests.take (fullState (1), 1610); // the first request's answer, late
    EXPECT_FALSE (answers[1].has_value());

    // The first full state settled the debt, so this second one belongs to the request asked at
    // 1600.
    requests.take (fullState (2), 1620);
    ASSERT_TRUE (answers[1].has_value());
    EXPECT_EQ (answers[1]->steps[0], 2);
}

TEST_F (StateRequestsTest, AnAnswerOwedForTooLongIsNoLongerWaitedFor)
{
    ASSERT_TRUE (add (500));
    ask (1000);
    requests.take (timedOut(), 1500);

    ASSERT_TRUE (add (500));
    // One millisecond past the expiry, counted from the timeout at 1500. The debt has lapsed, so
    // the next full state goes to the new request instead of being discarded.
    const auto later = 1500 + StateRequests::owedAnswerExpiryMs + 1;
    ask (later);
    requests.take (fullState (9), later + 5);
    ASSERT_TRUE (answers[1].has_value());
    ASSERT_FALSE (answers[1]->steps.empty());
    EXPECT_EQ (answers[1]->steps[0], 9);
}

TEST_F (StateRequestsTest, AClosedUnitOrAStoppedLinkAnswersEveryoneWithNothing)
{
    ASSERT_TRUE (add (500));
    ask (1000);
    requests.take (timedOut(), 1500); // owed

    ASSERT_TRUE (add (500));
    ask (1600);
    requests.unitClosed();
    ASSERT_TRUE (answers[1].has_value());
    EXPECT_TRUE (answers[1]->steps.empty());
    EXPECT_FALSE (requests.wantReading()); // nothing owed by a unit that closed

    ASSERT_TRUE (add (500));
    ASSERT_TRUE (add (500));
    ask (2000);
    ASSERT_TRUE (add (500)); // still waiting to be written
    // Two requests are in flight and one is still waiting; all three, in slots 2 to 4, must be
    // answered, or their callers would wait for good.
    requests.abandonAll();

    for (size_t i = 2; i < answers.size(); ++i)
    {
        ASSERT_TRUE (answers[i].has_value()) << i;
        EXPECT_TRUE (answers[i]->steps.empty()) << i;
    }

    EXPECT_FALSE (requests.areWaiting());
}
} // namespace
