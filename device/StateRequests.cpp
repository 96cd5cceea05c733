#include "StateRequests.h"

std::vector<StateRequests::Pending> StateRequests::takeWaiting()
{
    return takeWaitingIf ([]
                          { return true; });
}

void StateRequests::answerNone (std::vector<Pending>& requests)
{
    for (auto& request : requests)
        if (request.onReply != nullptr)
            request.onReply ({});
}

void StateRequests::asked (std::vector<Pending>&& requests, const Answer& whatWasSent, juce::uint32 nowMs)
{
    int deadlineMs = 0;

    for (const auto& request : requests)
        deadlineMs = juce::jmax (deadlineMs, request.deadlineMs);

    const std::lock_guard<std::mutex> sl (requestLock);

    for (auto& request : requests)
        inFlightRequests.push_back (std::move (request));

    askedState = whatWasSent;
    askedDeadline = nowMs + (juce::uint32) deadlineMs;
}

void StateRequests::notAsked()
{
    std::vector<Pending> unasked;
    {
        const std::lock_guard<std::mutex> sl (requestLock);
        unasked.swap (inFlightRequests);
    }

    if (unasked.empty())
        return;

    const std::lock_guard<std::mutex> sl (toWriteLock);
    toWrite.insert (toWrite.begin(), std::make_move_iterator (unasked.begin()), std::make_move_iterator (unasked.end()));
    waiting = true;
}

bool StateRequests::inFlight() const
{
    const std::lock_guard<std::mutex> sl (requestLock);
    return ! inFlightRequests.empty();
}

bool StateRequests::wantReading() const
{
    // Reading while an answer is awaited, or owed from a request given up on (so that it is
    // taken out of the way before the next request).
    const std::lock_guard<std::mutex> sl (requestLock);
    return ! inFlightRequests.empty() || answersOwed > 0;
}

void StateRequests::take (const wire::InputReport& report, juce::uint32 now)
{
    const std::lock_guard<std::mutex> sl (requestLock);

    // A unit that dropped a request is not waited for for ever.
    if (answersOwed > 0 && now - owedSince > owedAnswerExpiryMs)
        answersOwed = 0;

    if (report.kind == wire::InputReport::Kind::fullState && answersOwed > 0)
    {
        --answersOwed;
    }
    else if (! inFlightRequests.empty())
    {
        if (report.kind == wire::InputReport::Kind::fullState)
        {
            finish (report);
        }
        else if ((juce::int32) (now - askedDeadline) >= 0)
        {
            finish ({});
            ++answersOwed;
            owedSince = now;
        }
    }
}

void StateRequests::unitClosed()
{
    // A unit that closed takes its unanswered state requests, and the answers it owed, with it.
    const std::lock_guard<std::mutex> sl (requestLock);
    answersOwed = 0;

    if (! inFlightRequests.empty())
        finish ({});
}

void StateRequests::abandonAll()
{
    {
        const std::lock_guard<std::mutex> sl (requestLock);
        finish ({});
    }

    auto unwritten = takeWaiting();
    answerNone (unwritten);
}

void StateRequests::finish (const wire::InputReport& report)
{
    auto replies = std::move (inFlightRequests);
    inFlightRequests.clear();
    auto answer = askedState;
    answer.steps = report.kind == wire::InputReport::Kind::fullState ? report.toBytes() : std::vector<juce::uint8>();

    for (auto& request : replies)
        if (request.onReply != nullptr)
            request.onReply (answer);

    // A request that waited for this one may go now.
    writerWake.signal();
}
