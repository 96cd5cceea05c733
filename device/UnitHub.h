#pragma once

#include "DeviceManager.h"

#include <mutex>
#include <vector>

namespace kx7
{
/**
    The device work of every plug-in instance in one process, on one thread ("Tolvermar Unit
    Hub"): each pass follows every instance's bound unit as it comes and goes (through that
    instance's own directory) and sends the periodic messages of the units open. The thread
    runs only while an instance has joined (its first prepareToPlay or editor), never because
    one was constructed, and ends when the last one leaves.

    Which link may write to which unit is decided when a link opens it, by the unit's lock
    (UnitLock): inside this process a second instance bound to the same unit is refused as
    "another instance", and another program's as "another program".
*/
class UnitHub final
{
public:
    /** One instance's part of each pass. */
    struct Member
    {
        virtual ~Member() = default;
        virtual void poll() = 0;
    };

    /** The process's hub. */
    static UnitHub& shared();

    /** Joins; the member is polled at once and then every periodMs. */
    void join (Member& member);

    /** Leaves, waiting for a pass that polls the member to end; the last one stops the thread. */
    void leave (Member& member);

    /** Polls every member again now rather than at the end of the period. */
    void wake();

    bool isRunning() const;

    static constexpr int periodMs = DeviceManager::periodMs;

private:
    class Worker;

    UnitHub();
    ~UnitHub();
    void pass();

    std::vector<Member*> members;
    std::mutex membersLock;        // held for a whole pass
    mutable std::mutex threadLock; // starting and stopping the worker
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (UnitHub)
};

/**
    One plug-in instance's binding to a unit by serial number, followed through the hub.

    Unbound (a new instance, or a session saved without a unit), it binds by itself to the one
    unit attached when exactly one is; the user's choice in the editor and a session's saved
    binding replace that. The link is kept on the bound unit: opened when it is attached, closed
    when it goes, opened again when it is back.
*/
class UnitBinding final : private UnitHub::Member
{
public:
    explicit UnitBinding (HidControlThread& link);
    ~UnitBinding() override;

    /** Joins the hub (the link must have started). Safe to call again. */
    void start();

    /** Leaves the hub, waiting for a pass that follows this binding to end. */
    void stop();

    /** The user's choice: this unit from now on, or none (then nothing binds by itself). */
    void bindTo (const juce::String& serial);

    /** The binding a session saved; empty for an instance that was never bound, which binds by
        itself. Does no device work: the hub's next pass follows it. */
    void restore (const juce::String& serial);

    juce::String getBoundSerial() const;

    /** The directory of units this instance follows; its listings reach the editor. */
    DeviceManager& getDirectory() noexcept { return directory; }

private:
    void poll() override;
    void follow (const std::vector<DeviceEntry>& entries);

    HidControlThread& link;
    DeviceManager directory { link };
    mutable std::mutex bindingLock;
    juce::String bound;
    bool bindsByItself = true;
    bool joined = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitBinding)
};
} // namespace kx7
