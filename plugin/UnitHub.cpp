#include "UnitHub.h"

#include <algorithm>

namespace kx7
{
class UnitHub::Worker final : public juce::Thread
{
public:
    explicit Worker (UnitHub& h) : juce::Thread ("Tolvermar Unit Hub"),
                                   hub (h) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            hub.pass();
            hub.passWake.wait (periodMs);
        }
    }

    UnitHub& hub;
};

UnitHub& UnitHub::shared()
{
    static UnitHub hub;
    return hub;
}

UnitHub::UnitHub()
{
    // A unit let go of in this process may be the one an instance is waiting for.
    UnitLock::watchReleases ([this]
                             { wake(); });
}

UnitHub::~UnitHub()
{
    UnitLock::watchReleases (nullptr);
    const std::lock_guard<std::mutex> tl (threadLock);

    if (worker != nullptr)
    {
        worker->signalThreadShouldExit();
        wake();
        worker->waitForThreadToExit (-1);
    }
}

void UnitHub::join (Member& member)
{
    const std::lock_guard<std::mutex> tl (threadLock);
    {
        const std::lock_guard<std::mutex> ml (membersLock);

        if (std::find (members.begin(), members.end(), &member) == members.end())
            members.push_back (&member);
    }

    if (worker == nullptr)
        worker = std::make_unique<Worker> (*this);

    if (! worker->isThreadRunning())
        worker->startThread();
    else
        wake();
}

void UnitHub::leave (Member& member)
{
    const std::lock_guard<std::mutex> tl (threadLock);
    bool last = false;
    {
        // A pass asks each member in turn; one under way for this member is waited for, which
        // its own open bounds, and none for the others is.
        std::unique_lock<std::mutex> ml (membersLock);
        members.erase (std::remove (members.begin(), members.end(), &member), members.end());
        last = members.empty();
        memberDone.wait (ml, [&]
                         { return asked != &member; });
    }

    if (worker == nullptr)
        return;

    // An instance waiting for the unit this one held takes it over in the next pass, now.
    if (! last)
    {
        wake();
        return;
    }

    // With no member left a pass asks nothing, so the thread ends at once.
    worker->signalThreadShouldExit();
    wake();
    worker->waitForThreadToExit (-1);
    worker = nullptr;
}

bool UnitHub::isRunning() const
{
    const std::lock_guard<std::mutex> tl (threadLock);
    return worker != nullptr && worker->isThreadRunning();
}

void UnitHub::pass()
{
    std::vector<Member*> toAsk;
    {
        const std::lock_guard<std::mutex> ml (membersLock);
        toAsk = members;
    }

    // One listing per bus a pass, however many instances follow units on it.
    std::vector<std::pair<const void*, std::vector<DeviceEntry>>> listings;

    for (auto* member : toAsk)
    {
        {
            // A member that has left since the pass began is not asked; one asked is not let go
            // until its part of the pass is done.
            const std::lock_guard<std::mutex> ml (membersLock);

            if (std::find (members.begin(), members.end(), member) == members.end())
                continue;

            asked = member;
        }

        const auto* bus = member->bus();
        auto listing = std::find_if (listings.begin(), listings.end(), [bus] (const auto& l)
                                     { return l.first == bus; });

        if (listing == listings.end())
            listing = listings.emplace (listings.end(), bus, member->listUnits());

        member->poll (listing->second);

        {
            const std::lock_guard<std::mutex> ml (membersLock);
            asked = nullptr;
        }

        memberDone.notify_all();
    }
}
} // namespace kx7
