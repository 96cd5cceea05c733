#pragma once

#include "device/DeviceManager.h"
#include "device/WakeSignal.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace kx7
{
/**
    The passes of every plug-in instance's directory in one process, on one thread ("Tolvermar
    Unit Hub"). Each pass lists the attached units once per bus and lets every instance follow
    its unit from that listing. The thread runs only while an instance has joined (its first
    prepareToPlay or editor), never because one was constructed, and ends when the last one
    leaves.

    Who may write to a unit is not the hub's to say: every instance's link takes the unit's lock
    when it opens it, as every other program does. An instance refused because another one
    holds the unit tries again each pass; when a holder in this process lets go, the lock wakes
    the hub, so the next pass comes at once.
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

        /** Follows its unit, given the units attached to its bus in this pass. */
        virtual void poll (const std::vector<DeviceEntry>& attached) = 0;
    };

    /** The process's hub. */
    static UnitHub& shared();

    /** Joins; the member is polled at once and then every periodMs. */
    void join (Member& member);

    /** Leaves, waiting only for a pass's part that asks this member (never for the others'
        parts); the last one stops the thread. */
    void leave (Member& member);

    /** Polls every member again now rather than at the end of the period. Lock-free. */
    void wake() noexcept { passWake.signal(); }

    bool isRunning() const;

    static constexpr int periodMs = DeviceManager::periodMs;

private:
    class Worker;

    UnitHub();
    ~UnitHub();
    void pass();

    std::vector<Member*> members;
    Member* asked = nullptr; // the member a pass is asking now
    std::mutex membersLock;
    std::condition_variable memberDone;
    mutable std::mutex threadLock; // starting and stopping the worker
    std::unique_ptr<Worker> worker;
    WakeSignal passWake;

    JUCE_DECLARE_NON_COPYABLE (UnitHub)
};
} // namespace kx7
