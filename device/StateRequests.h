#pragma once

#include "StepMailbox.h"
#include "WakeSignal.h"
#include "WireFormat.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

/**
    The requests for the unit's full state: those waiting to be written, the one written and
    waiting for its answer, and the answers still owed to requests given up on.

    The unit's answer says nothing of which request it answers, so one request is asked at a
    time: requests made meanwhile wait, and are asked together, once the one asked has its answer
    or has been given up on. A unit that answers at all answers in order: the first full state
    after a request that was given up on is that request's answer, late, and is not taken for the
    next.
*/
class StateRequests final
{
public:
    /** The unit's full state, and what had been written of each index when it was asked for. */
    struct Answer
    {
        /** The 37 raw steps, or nothing if no unit was open or it did not answer in time. */
        std::vector<juce::uint8> steps;

        /** Per parameter index, the number of the last step set that the unit had been sent
            when it was asked: a step set since then is newer than the answer. */
        StepMailbox::Numbers sentWhenAsked {};

        juce::String serial;
    };

    using Reply = std::function<void (const Answer&)>;

    struct Pending
    {
        Reply onReply;
        int deadlineMs = 0;
    };

    /** wakeWriter is signalled when an answer ends the request asked: the next may go. */
    explicit StateRequests (kx7::WakeSignal& wakeWriter) : writerWake (wakeWriter) {}

    /** A unit answers within a few milliseconds; this leaves room for a busy unit and for the
        change reports queued before the answer. */
    static constexpr int replyDeadlineMs = 500;

    /** An answer given up on is waited for this long at most, for a unit that dropped a request. */
    static constexpr juce::uint32 owedAnswerExpiryMs = 4 * replyDeadlineMs;

    //==============================================================================
    /** Takes a request to be written, if unitThere() says a unit is open or on its way; asked
        with the requests locked, so that it cannot slip between a failed open and the requests
        that open answers. False (the request not taken) otherwise. */
    template <typename UnitThere>
    bool add (Reply& onReply, int deadlineMs, UnitThere&& unitThere)
    {
        const std::lock_guard<std::mutex> sl (toWriteLock);

        if (! unitThere())
            return false;

        toWrite.push_back ({ std::move (onReply), juce::jmax (0, deadlineMs) });
        waiting = true;
        return true;
    }

    /** Whether requests wait to be written. */
    bool areWaiting() const noexcept { return waiting.load(); }

    /** The requests waiting to be written, all of them, or none unless takeThem() says so. */
    std::vector<Pending> takeWaiting();

    template <typename Condition>
    std::vector<Pending> takeWaitingIf (Condition&& takeThem)
    {
        std::vector<Pending> taken;
        const std::lock_guard<std::mutex> sl (toWriteLock);

        if (takeThem())
        {
            taken.swap (toWrite);
            waiting = false;
        }

        return taken;
    }

    /** Tells each of these requests that there is no answer. */
    static void answerNone (std::vector<Pending>& requests);

    //==============================================================================
    /** These requests have been written, with what had been sent then: they wait for the answer
        until the latest of their deadlines from now. */
    void asked (std::vector<Pending>&& requests, const Answer& whatWasSent, juce::uint32 nowMs);

    /** The requests just asked were not written after all: they wait to be written again,
        ahead of any made since. */
    void notAsked();

    /** A request has been asked and waits for its answer. */
    bool inFlight() const;

    /** Something is to be read for the requests: an answer awaited, or one owed. */
    bool wantReading() const;

    /** Takes what the unit reported (or a read that timed out) at nowMs: a full state answers the
        request asked, unless it is owed to one given up on; past its deadline, a request asked is
        answered with nothing, and its answer becomes owed. */
    void take (const wire::InputReport& report, juce::uint32 nowMs);

    /** The unit closed: the request asked gets no answer, and nothing is owed any more. */
    void unitClosed();

    /** The link has stopped: every request, asked or waiting, gets no answer. */
    void abandonAll();

private:
    void finish (const wire::InputReport& report); // with requestLock held

    kx7::WakeSignal& writerWake;

    std::vector<Pending> toWrite;
    std::mutex toWriteLock;
    std::atomic<bool> waiting { false };

    std::vector<Pending> inFlightRequests;
    Answer askedState;
    juce::uint32 askedDeadline = 0;
    int answersOwed = 0;
    juce::uint32 owedSince = 0;
    mutable std::mutex requestLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StateRequests)
};
