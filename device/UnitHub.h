#pragma once

#include "DeviceManager.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace kx7
{
/**
    The device work of every plug-in instance in one process, on one thread ("Tolvermar Unit
    Hub"). Each pass lists the attached units once per bus, lets every instance follow its bound
    unit from that listing, and sends the periodic messages of the units open. The thread runs
    only while an instance has joined (its first prepareToPlay or editor), never because one was
    constructed, and ends when the last one leaves.

    The hub also keeps the process's claims: which instance's link is the one that may open and
    write to each unit. An instance whose unit another instance holds is refused here, opens
    nothing and shows the conflict; the holder keeps the unit until it lets go (binds elsewhere,
    or is removed), and the first one waiting takes it over on the next pass. Against other
    programs the unit's lock (UnitLock), taken by the link when it opens the unit, decides.
*/
class UnitHub final
{
public:
    /** One instance's part of each pass. */
    struct Member
    {
        virtual ~Member() = default;

        /** The bus its units are found on: members on one bus share each pass's listing. */
        virtual const void* bus() const = 0;

        /** Lists the units attached to its bus now; asked of one member per bus each pass. */
        virtual std::vector<DeviceEntry> listUnits() = 0;

        /** Follows its unit, given the units attached to its bus in this pass. True if it
            wants the next pass soon (handoverRetryMs) rather than at the end of the period. */
        virtual bool poll (const std::vector<DeviceEntry>& attached) = 0;
    };

    /** The process's hub. */
    static UnitHub& shared();

    /** Joins; the member is polled at once and then every periodMs. */
    void join (Member& member);

    /** Leaves, waiting for a pass that polls the member to end, and gives up the unit it held;
        the last one stops the thread. */
    void leave (Member& member);

    /** Polls every member again now rather than at the end of the period. */
    void wake();

    bool isRunning() const;

    /** Makes the member the holder of this unit of its bus, unless another member holds it.
        Another unit it held is given up either way. True if the member holds the unit now. */
    bool claim (const Member& member, const juce::String& serial);

    /** Gives up the unit the member holds, if any. */
    void release (const Member& member);

    /** The member holding this unit of this bus, or nullptr. */
    const Member* holderOf (const void* bus, const juce::String& serial) const;

    static constexpr int periodMs = DeviceManager::periodMs;

    /** How soon the next pass comes for a member that asked for it: one that has just been
        given a unit the instance before it is still letting go of. */
    static constexpr int handoverRetryMs = 100;

private:
    class Worker;

    UnitHub();
    ~UnitHub();
    bool pass();

    std::vector<Member*> members;
    std::mutex membersLock;        // held for a whole pass
    mutable std::mutex threadLock; // starting and stopping the worker
    std::unique_ptr<Worker> worker;

    using ClaimKey = std::pair<const void*, juce::String>; // bus, serial number

    /** Lets go of every unit the member holds but the one kept; with claimsLock held. */
    void dropClaimsOf (const Member& member, const ClaimKey* keep);

    std::map<ClaimKey, const Member*> holders;
    mutable std::mutex claimsLock; // taken last: never held while calling out

    JUCE_DECLARE_NON_COPYABLE (UnitHub)
};

/**
    One plug-in instance's binding to a unit by serial number, followed through the hub.

    Unbound (a new instance, or a session saved without a unit), it binds by itself to the one
    unit attached when exactly one is; the user's choice in the editor and a session's saved
    binding replace that. While the instance holds the bound unit (the hub's claim), its link is
    kept on it: opened when it is attached, closed when it goes, opened again when it is back.
    The link's threads start the first time the instance holds a unit: an instance that never
    reaches one (no unit, or one another instance holds) runs no thread of its own.
*/
class UnitBinding final : private UnitHub::Member
{
public:
    explicit UnitBinding (HidControlThread& link);
    ~UnitBinding() override;

    /** Joins the hub. Safe to call again. */
    void start();

    /** Leaves the hub: waits for a pass that follows this binding to end, closes the unit (so
        that its lock is free) and then gives it up to the instance waiting for it, if any. The
        link's threads are its owner's to stop. */
    void stop();

    /** The user's choice: this unit from now on, or none (then nothing binds by itself). */
    void bindTo (const juce::String& serial);

    /** The binding a session saved; empty for an instance that was never bound, which binds by
        itself. Does no device work: the hub's next pass follows it. */
    void restore (const juce::String& serial);

    juce::String getBoundSerial() const;

    /** Whether another instance in this process holds the bound unit: then this one's link stays
        off it and nothing of this instance reaches it. */
    bool isHeldByAnotherInstance() const noexcept { return heldElsewhere.load(); }

    /** What the user is told while another instance holds the bound unit; empty otherwise. */
    juce::String conflict() const;

    /** The directory of units this instance follows; its listings reach the editor. */
    DeviceManager& getDirectory() noexcept { return directory; }

private:
    const void* bus() const override { return &link.getBus(); }
    std::vector<DeviceEntry> listUnits() override { return link.refreshDeviceList(); }
    bool poll (const std::vector<DeviceEntry>& attached) override;

    void follow (const std::vector<DeviceEntry>& entries);
    void aimAt (const juce::String& target); // with bindingLock held
    void describeChoice (DeviceManager::Listing& listing) const;

    HidControlThread& link;
    DeviceManager directory { link };
    mutable std::mutex bindingLock; // held while the link is aimed; taken before the hub's claims
    juce::String bound;
    bool bindsByItself = true;
    bool joined = false;
    std::atomic<bool> heldElsewhere { false };
    juce::String claimed;         // the unit the hub gave this instance last
    juce::uint32 claimedAtMs = 0; // and when

    /** For this long after it is given a unit, an instance that has not opened it yet (the
        instance before it may still be letting go, and its lock refuse the open) asks for the
        hub's next pass at the handover pace; after that, at the period. */
    static constexpr juce::uint32 handoverMs = 2000;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitBinding)
};
} // namespace kx7
