#pragma once

#include "UnitHandle.h"
#include "PacedQueue.h"
#include "StateRequests.h"
#include "StepMailbox.h"
#include "UnitChoice.h"
#include "WakeSignal.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/**
    The link to one unit, chosen by serial number: it opens and closes the unit, writes what is
    sent to it and reads what it reports. It knows device indices and raw steps, nothing of
    parameters or widgets.

    Two threads share the open handle, as the HID library allows: the control thread ("Tolvermar
    Hid Control Thread") makes every call but reads, and the read thread ("Tolvermar Hid Read
    Thread") blocks in reads. So a write never waits for a read. Opening and closing wait until
    no read is under way.

    Each parameter index (0 to 36) keeps the latest step set for it, in the StepMailbox. A single
    change (setStep) only updates that slot and raises its flag, without a lock, so any thread may
    call it, a plug-in host's audio thread included; the control thread writes the latest step of
    every raised flag. Paced messages (enqueue, with holds) go through the PacedQueue in order, and
    for a parameter index the step written is the latest one set at the time of writing. So the
    unit never receives a value of an index older than the last one set.

    The StateRequests keep the state requests and their answers; the UnitChoice keeps the unit
    chosen and the one queue of open and close commands. This class keeps the two threads' loops
    and the handle, and decides when each part's work goes on the wire.
*/
class HidControlThread final
{
public:
    /** Whoever the link works for: it reads the parameters when their steps are written, and
        hears what the unit reports and when a unit has opened. Given at construction and called
        from the link's own threads, never after the link has been let go (see stopWithin). */
    class Client
    {
    public:
        virtual ~Client() = default;

        /** The step a parameter index holds now: markChanged and enqueueChanged write what it
            says at the moment of writing, so no value read earlier can be written after a newer
            one. Called on the control thread (and wherever a step is journalled); it must not
            block. */
        virtual int stepNow (int index) = 0;

        /** A change report from the unit (index, raw step), while reading is on. Read thread. */
        virtual void unitChanged (int /*index*/, int /*rawStep*/) {}

        /** A unit has been opened, with its serial number. Control thread, or the caller's
            while no control thread runs: a choice, open or close asked for from here is carried
            out after this one, never within it. */
        virtual void unitOpened (const juce::String& /*serial*/) {}
    };

    /** A link on backend; without a client it writes only the raw steps it is given. Its holds
        take their time from clock (a test's own, or the system's). */
    explicit HidControlThread (HidBackend& backend = HidBackend::system(),
                               Client* client = nullptr,
                               const PacedQueue::Clock& clock = PacedQueue::Clock::system());
    ~HidControlThread();

    /** Starts the two threads; until then nothing is opened. Safe to call again. */
    void start();
    bool isStarted() const noexcept { return started.load(); }

    //==============================================================================
    /** Sets the latest step of a parameter index (0 to 36), to be written as soon as the link is
        free. Never blocks and never allocates (unless the wire journal is on): any thread. A
        step set while no unit is open or being opened is dropped. */
    void setStep (int index, int rawStep) noexcept;

    /** Queues a paced message in order: the step for an index, followed by the hold the pace
        gives what it sends (PacedQueue::holdAfter). Dropped if no unit is open or being opened.
        For a parameter index the step also becomes the index's latest. Any thread but the
        audio thread (it takes a lock). */
    void send (int index, int rawStep);

    /** As send, with the hold the message names instead of the pace's: for tests and benchmarks
        that need a hold of their own. What the program sends goes through send and
        enqueueChanged. */
    void enqueue (const QueueMessage& message);

    /** As setStep and send, with the step read from the client when it is written. */
    void markChanged (int index) noexcept;
    void enqueueChanged (int index);

    /** Whether a step set for this index has not yet been written to the unit. */
    bool stepPending (int index) const noexcept;

    /** Queued messages and raised flags not yet written. */
    size_t getQueueSize() const;

    //==============================================================================
    /** The unit's full state, and what had been written of each index when it was asked for. */
    using StateAnswer = StateRequests::Answer;
    using StateReply = StateRequests::Reply;

    /** Asks the unit for its full state without blocking, once everything set or queued before
        has been written. onReply is called on the read thread with the answer, or with no steps
        if no unit is open, it closes or it does not answer within deadlineMs. */
    void requestState (StateReply onReply, int deadlineMs = stateReplyDeadlineMs);

    /** True if a step set for this index is newer than the answer: the user changed it since. */
    bool setSince (int index, const StateAnswer& answer) const noexcept;

    /** Whether change reports from the unit are taken in. */
    void setReadEnabled (bool shouldRead);
    bool isReadEnabled() const noexcept { return readEnabled.load(); }

    //==============================================================================
    // Choosing the unit.

    /** Lists the attached units and keeps the list for opening by serial number. Any thread but
        the control thread; a unit that has stopped answering can make it take seconds. */
    std::vector<DeviceEntry> refreshDeviceList();
    std::vector<DeviceEntry> getDeviceList() const;

    /** Keeps a list made elsewhere on the same bus (the plug-ins' hub lists once for all its
        links) for opening by serial number. */
    void takeDeviceList (const std::vector<DeviceEntry>& entries);

    /** The bus this link finds and opens units on: links on one bus can share a listing. */
    const HidBackend& getBus() const noexcept { return handle.getBus(); }

    /** The user chooses a unit, or none: returns at once, the control thread opens or closes it
        when it is free, and a newer choice overtakes an older one. Whatever was set or queued
        for the unit chosen before is dropped: it never reaches another unit, nor this one later. */
    void chooseUnit (const juce::String& serial);
    void chooseNone();

    /** The serial number of the unit chosen last; empty for none. */
    juce::String getChosenSerial() const;

    /** Moves on with every choice. */
    juce::uint32 currentSelection() const { return unitChoice.currentSelection(); }

    /** Opens or closes for the program itself (a unit back, a unit gone), keeping what is queued
        for the chosen unit; only if no choice was made since currentSelection() returned
        expectedSelection. Waits up to commandTimeoutMs; false if a choice came first. */
    bool openChosen (juce::uint32 expectedSelection);
    bool closeChosen (juce::uint32 expectedSelection);

    /** Chooses the unit and waits until it is open or failed to open (kx7ctl, tests). */
    bool openUnit (const juce::String& serial);
    void closeUnitAndWait();

    bool isOpen() const noexcept { return handle.isOpen(); }

    /** An open of the chosen unit is on its way. */
    bool isOpening() const noexcept { return unitChoice.isOpening(); }

    /** Why the last open failed, as the HID library says; empty after a successful open. */
    juce::String getOpenError() const { return handle.getOpenError(); }

    //==============================================================================
    /** How long a state request waits for its answer, unless told otherwise. */
    static constexpr int stateReplyDeadlineMs = StateRequests::replyDeadlineMs;

    /** The longest any caller waits for the control thread to open or close. */
    static constexpr int commandTimeoutMs = 1000;

    /** How long one read waits: also the longest an open or close waits for the read thread. */
    static constexpr int readSliceMs = 50;

    /** After this many failed reads and writes in a row the unit is closed, to be opened afresh
        by the detection thread: a unit unplugged and plugged back in between two detection
        passes leaves a handle that fails for good. */
    static constexpr int failuresBeforeLettingGo = 5;

    /** Stops both threads and waits for them, however long a call to the unit takes. What is
        still set and queued for the open unit is written first, paced, for up to
        finishBoundMs; then the unit is closed. */
    void stop();

    /** As stop, but waits for the threads for at most about boundMs: true once both have
        ended. False if a unit that has stopped answering still holds one of them in a call:
        nothing more is written after that call returns, and the threads end by themselves
        then, as long as the link is kept (see keepUntilEnded). */
    bool stopWithin (int boundMs);

    /** Keeps a link whose threads stopWithin left running until they have ended, and then
        deletes it, on a thread of its own: a plug-in's removal never waits on a stuck unit. The
        code stays loaded until the process ends, so a host that unloads the plug-in meanwhile
        neither waits for that thread nor pulls its code from under it. */
    static void keepUntilEnded (std::shared_ptr<HidControlThread> link);

    /** Waits up to timeoutMs until every link let go has ended and been deleted; true if so. */
    static bool waitForLinksLetGo (int timeoutMs);

    /** How long stopping goes on writing what is still on its way to the open unit. A whole-unit
        send, paced, takes about 0.8 s. */
    static constexpr int finishBoundMs = 1000;

private:
    using Command = UnitChoice::Command;
    class Worker;

    void controlLoop();
    void readLoop();

    bool carryOut (const std::shared_ptr<Command>& command);
    void post (const std::shared_ptr<Command>& command);
    bool controlThreadRuns() const noexcept;
    void runCommands();
    void execute (Command& command);
    std::shared_ptr<Command> choice (bool opening, const juce::String& serial, bool byUser, const juce::uint32* expected);

    bool choiceWaiting() const noexcept { return unitChoice.currentSelection() != openedUnder; }
    bool writeFlaggedSteps();
    int stepToWrite (size_t index, const StepMailbox::Due& due) const;
    int stepToWriteNow (size_t index, const StepMailbox::Due& due);
    bool pastFinish() const noexcept;
    void finishWriting();
    void raiseFlag (int index, int rawStep, bool readAtWriteTime) noexcept;
    void queue (const QueueMessage& message, bool readAtWriteTime);
    bool writeNextQueued();
    void writeStateRequests();
    bool writeReport (const wire::OutputReport& report);
    void noteOutcome (bool succeeded);
    void closeHandle (const char* journalNote);
    bool wantsToRead() const;
    static void journalDropped (int index, int step, const char* reason);

    UnitHandle handle; // the connection, the unit's lock and the read lock

    std::unique_ptr<Worker> controlThread, readThread;
    std::atomic<bool> started { false }, stopping { false }, threadsEnded { false };

    // Once stopping, writing ends at finishBy (millisecond counter).
    std::atomic<juce::uint32> finishBy { 0 };
    std::atomic<bool> finishing { false }; // set once finishBy holds its time

    // Held around every call to the client; a link let go takes it to mark that its client is
    // going, and calls it no more (and its control thread writes nothing) after that.
    Client* const client;
    const PacedQueue::Clock& clock;
    std::mutex clientLock;
    bool clientGone = false;
    kx7::WakeSignal controlWake, readWake;

    // The latest step of each parameter index, and the paced messages, which feed it.
    StepMailbox mailbox;
    PacedQueue pacedQueue { mailbox };

    StateRequests stateRequests { controlWake };

    std::atomic<bool> readEnabled { false };
    std::atomic<int> consecutiveFailures { 0 };
    std::atomic<bool> letGo { false };

    UnitChoice unitChoice { pacedQueue };

    // Only whoever carries out the commands touches these: the control thread, or, while none
    // runs, the caller.
    juce::uint32 openedUnder = 0; // the choice under which the open unit was opened
    juce::String openSerial;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidControlThread)
};
