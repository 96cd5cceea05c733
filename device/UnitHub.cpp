#include "UnitHub.h"

#include "HidConnection.h"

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
            wait (hub.pass() ? handoverRetryMs : periodMs);
    }

    UnitHub& hub;
};

UnitHub& UnitHub::shared()
{
    static UnitHub hub;
    return hub;
}

UnitHub::UnitHub() = default;

UnitHub::~UnitHub()
{
    const std::lock_guard<std::mutex> tl (threadLock);

    if (worker != nullptr)
        worker->stopThread (-1);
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
        worker->notify();
}

void UnitHub::leave (Member& member)
{
    const std::lock_guard<std::mutex> tl (threadLock);
    bool last = false;
    {
        const std::lock_guard<std::mutex> ml (membersLock);
        members.erase (std::remove (members.begin(), members.end(), &member), members.end());
        last = members.empty();

        // No pass polls it any more: what it holds is free for the next one waiting.
        release (member);
    }

    if (worker == nullptr)
        return;

    // An instance waiting for the unit this one held takes it over in the next pass, now.
    if (! last)
    {
        worker->notify();
        return;
    }

    // A unit that has stopped answering can hold a pass for a while; the thread is never killed
    // in the middle of a call to it.
    worker->signalThreadShouldExit();
    worker->notify();
    worker->waitForThreadToExit (-1);
    worker = nullptr;
}

void UnitHub::wake()
{
    const std::lock_guard<std::mutex> tl (threadLock);

    if (worker != nullptr)
        worker->notify();
}

bool UnitHub::isRunning() const
{
    const std::lock_guard<std::mutex> tl (threadLock);
    return worker != nullptr && worker->isThreadRunning();
}

bool UnitHub::pass()
{
    const std::lock_guard<std::mutex> ml (membersLock);
    bool soon = false;

    // One listing per bus a pass, however many instances follow units on it.
    std::vector<std::pair<const void*, std::vector<DeviceEntry>>> listings;

    for (auto* member : members)
    {
        const auto* bus = member->bus();
        auto listing = std::find_if (listings.begin(), listings.end(), [bus] (const auto& l)
                                     { return l.first == bus; });

        if (listing == listings.end())
            listing = listings.emplace (listings.end(), bus, member->listUnits());

        soon = member->poll (listing->second) || soon;
    }

    return soon;
}

bool UnitHub::claim (const Member& member, const juce::String& serial)
{
    const std::lock_guard<std::mutex> cl (claimsLock);
    const ClaimKey key { member.bus(), serial };

    // Asking for another unit lets go of the one held, granted or not: the member's link is
    // turned away from it either way.
    dropClaimsOf (member, &key);

    const auto held = holders.find (key);

    if (held != holders.end() && held->second != &member)
        return false;

    holders[key] = &member;
    return true;
}

void UnitHub::release (const Member& member)
{
    const std::lock_guard<std::mutex> cl (claimsLock);
    dropClaimsOf (member, nullptr);
}

void UnitHub::dropClaimsOf (const Member& member, const ClaimKey* keep)
{
    for (auto it = holders.begin(); it != holders.end();)
        it = it->second == &member && (keep == nullptr || it->first != *keep) ? holders.erase (it) : std::next (it);
}

const UnitHub::Member* UnitHub::holderOf (const void* bus, const juce::String& serial) const
{
    const std::lock_guard<std::mutex> cl (claimsLock);
    const auto held = holders.find (ClaimKey { bus, serial });
    return held != holders.end() ? held->second : nullptr;
}

//==============================================================================
UnitBinding::UnitBinding (HidControlThread& unitLink) : link (unitLink)
{
    directory.beforeFollowing = [this] (const std::vector<DeviceEntry>& entries)
    { follow (entries); };

    directory.amendListing = [this] (DeviceManager::Listing& listing)
    { describeChoice (listing); };
}

UnitBinding::~UnitBinding()
{
    stop();
}

void UnitBinding::stop()
{
    {
        const std::lock_guard<std::mutex> sl (bindingLock);

        if (! joined)
            return;

        joined = false; // from now on a pass leaves the link alone
    }

    // The unit's lock goes with the unit: closed first, the unit is free for the instance the
    // hub gives it to next, whose first open then finds the lock free.
    if (link.isStarted())
        link.closeUnitAndWait();

    // Not under bindingLock: a pass holds the hub's members and then takes it.
    UnitHub::shared().leave (*this);
    heldElsewhere = false;
}

void UnitBinding::start()
{
    {
        const std::lock_guard<std::mutex> sl (bindingLock);

        if (joined)
            return;

        joined = true;
    }

    UnitHub::shared().join (*this);
}

void UnitBinding::bindTo (const juce::String& serial)
{
    {
        const std::lock_guard<std::mutex> sl (bindingLock);
        bound = serial;
        bindsByItself = false;

        // The link takes the choice at once (it drops what was on its way to the unit before);
        // opening is the control thread's work.
        if (joined)
            aimAt (serial);
    }

    UnitHub::shared().wake();
}

void UnitBinding::restore (const juce::String& serial)
{
    {
        const std::lock_guard<std::mutex> sl (bindingLock);
        bound = serial;
        bindsByItself = serial.isEmpty();
    }

    UnitHub::shared().wake();
}

juce::String UnitBinding::getBoundSerial() const
{
    const std::lock_guard<std::mutex> sl (bindingLock);
    return bound;
}

bool UnitBinding::poll (const std::vector<DeviceEntry>& attached)
{
    directory.scan (&attached);

    // Just given a unit and not yet open: the instance before may still be letting go of it
    // (its lock refuses this open), and its open's outcome comes after this pass. The next pass
    // comes soon, so that a refused open is tried again then, not in two seconds.
    const std::lock_guard<std::mutex> sl (bindingLock);
    return joined && claimed.isNotEmpty() && ! link.isOpen() && juce::Time::getMillisecondCounter() - claimedAtMs < handoverMs;
}

void UnitBinding::follow (const std::vector<DeviceEntry>& entries)
{
    const std::lock_guard<std::mutex> sl (bindingLock);

    if (! joined)
        return;

    if (bound.isEmpty() && bindsByItself)
    {
        juce::StringArray serials;

        for (const auto& entry : entries)
            serials.addIfNotAlreadyThere (entry.serialNumber);

        if (serials.size() == 1)
            bound = serials[0];
    }

    aimAt (bound);
}

void UnitBinding::aimAt (const juce::String& target)
{
    auto& hub = UnitHub::shared();
    const bool holds = target.isNotEmpty() && hub.claim (*this, target);

    if (! holds)
    {
        // No unit, or one another instance holds (the claim let go of any other one).
        if (target.isEmpty())
            hub.release (*this);

        heldElsewhere = target.isNotEmpty();
        claimed = {};

        // Nothing of this instance goes to a unit it does not hold: what was on its way is
        // dropped with the choice.
        if (link.isStarted() && link.getChosenSerial().isNotEmpty())
            link.chooseNone();

        return;
    }

    heldElsewhere = false;

    if (claimed != target)
    {
        claimed = target;
        claimedAtMs = juce::Time::getMillisecondCounter();
    }

    link.start();

    if (link.getChosenSerial() != target)
        link.chooseUnit (target);
}

juce::String UnitBinding::conflict() const
{
    return heldElsewhere.load() ? UnitLock::describe (UnitLock::Outcome::heldByAnotherInstance) : juce::String();
}

void UnitBinding::describeChoice (DeviceManager::Listing& listing) const
{
    const std::lock_guard<std::mutex> sl (bindingLock);
    listing.chosenSerial = bound;

    // A session's unit may not have been seen since the host started: it is still the one this
    // instance controls, listed as not attached rather than left out (which reads as "None").
    const auto listed = std::any_of (listing.units.begin(), listing.units.end(), [this] (const DeviceManager::Unit& unit)
                                     { return unit.serial == bound; });

    if (bound.isNotEmpty() && ! listed)
        listing.units.push_back ({ bound, HidConnection::displayName ("Quorlan_KX7", bound), false });

    if (heldElsewhere.load())
    {
        listing.chosenOpen = false;
        listing.openError = conflict();
    }
    else if (link.getChosenSerial() != bound)
    {
        listing.chosenOpen = false;
    }
}
} // namespace kx7
