#pragma once

#include "HidConnection.h"
#include "PacedQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/**
    Which unit the link is for: the attached units last listed, the user's choice, and the one
    queue of commands that open and close units as choices are made and units come and go.

    Every choice is numbered; a command carries the number of the choice it was made under and
    is skipped when a newer choice has come since, so the last choice wins without waiting for
    the ones before it. Only the user's own choice changes the unit chosen: it starts the paced
    queue over for that unit, so nothing set or queued for the unit chosen before reaches
    another unit, nor that one later.
*/
class UnitChoice final
{
public:
    explicit UnitChoice (PacedQueue& queueForTheChosenUnit) : pacedQueue (queueForTheChosenUnit) {}

    struct Command
    {
        enum class Type
        {
            open,
            close
        };

        Type type = Type::open;
        juce::String path, serial;
        juce::uint32 selection = 0;
        bool byUser = false;

        bool succeeded = false;
        juce::WaitableEvent done { true };
    };

    using CommandPtr = std::shared_ptr<Command>;

    //==============================================================================
    /** Keeps a listing of the attached units, for opening by serial number. */
    void takeDeviceList (const std::vector<DeviceEntry>& entries);
    std::vector<DeviceEntry> getDeviceList() const;

    /** The command for a choice: to open the unit with this serial number, or to close. byUser:
        the user's own choice, which changes the unit chosen and drops (to onDropped) what was
        set and queued for the one before; otherwise the program's own open or close of the unit
        chosen, made only if no choice came since expected (where given). Nothing if it is not
        to be carried out. */
    CommandPtr choose (bool opening, const juce::String& serial, bool byUser, const juce::uint32* expected, void (*onDropped) (int index, int step));

    /** The serial number of the unit chosen last; empty for none. */
    juce::String getChosenSerial() const { return pacedQueue.getUnit(); }

    /** Moves on with every choice. */
    juce::uint32 currentSelection() const noexcept { return selection.load(); }

    /** An open is on its way: chosen, and not yet carried out or skipped. */
    bool isOpening() const noexcept { return opensPending.load() > 0; }

    /** The open under way has been carried out, whatever its outcome. */
    void openEnded() noexcept { --opensPending; }

    //==============================================================================
    /** Queues a command for runCommands. */
    void post (const CommandPtr& command);

    /** Carries out the queued commands in order, each with execute, skipping those a newer choice
        has overtaken, and tells each command's waiter. One caller at a time; others wait. Not
        from within execute: a command asked for there is posted, and carried out after. */
    void runCommands (const std::function<void (Command&)>& execute);

    /** A command that will not be carried out: its waiter is told, and an open is no longer on
        its way. */
    void drop (Command& command);

    /** Drops every command queued. */
    void abandonCommands();

private:
    PacedQueue& pacedQueue;

    std::vector<DeviceEntry> deviceList;
    mutable std::mutex deviceListLock;

    std::atomic<juce::uint32> selection { 0 };
    std::atomic<int> opensPending { 0 };
    std::mutex choiceLock;

    std::vector<CommandPtr> commands;
    std::mutex commandLock;

    std::mutex runLock; // held by whoever carries out commands, for the whole run

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitChoice)
};
