#pragma once

#include "HidConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

/** One outgoing message: a device index and raw step, and how long to hold back the next one. */
struct QueueMessage
{
    int index = 0;
    float rawValue = 0.0f;
    int delayMs = 0;
};

/** A change that came from the unit, kept briefly so that it is not sent back to the unit. */
struct RecentChange
{
    juce::String parameterId;
    float parameterValue = 0.0f;
    juce::int64 timeMs = 0;
};

/**
    Carries the traffic with the unit: writes queued messages one at a time, with their holds,
    and while reading is on takes the unit's own changes into the parameter tree.

    It is the one owner of the open unit: opening, closing and the state request are carried out
    on this thread, and the caller waits for them; isOpen and enqueue never wait for a device call.
*/
class HidControlThread final : public juce::Thread
{
public:
    explicit HidControlThread (juce::AudioProcessorValueTreeState& tree, HidBackend& backend = HidBackend::system());
    ~HidControlThread() override;

    void run() override;

    //==============================================================================
    /** Queues a message if a unit is open; otherwise drops it. Any thread. */
    void enqueue (const QueueMessage& message);

    /** Writes the state request and returns the one report read within 10 ms: 37 steps, the
        2 bytes of a change report, or nothing. Waits for the control thread. */
    std::vector<juce::uint8> requestState();

    using StateReply = std::function<void (const std::vector<juce::uint8>& steps)>;

    /** Asks the unit for its full state without blocking. The control thread waits up to
        deadlineMs for the full-state report, taking in the unit's change reports meanwhile as
        its reading loop does, then calls onReply on the message thread with the 37 steps, or
        with nothing if no unit is open or the unit did not answer in time. */
    void requestStateAsync (StateReply onReply, int deadlineMs = stateReplyDeadlineMs);

    /** True if this change matches a recent change from the unit, which is then used up. */
    bool consumeEcho (const juce::String& parameterId, float newValue);

    /** Writes one change from the unit into the tree and records it, on the message thread (at
        once when called there, otherwise posted in order). The control thread's loop calls it;
        reports for unknown indices or steps past 40 are dropped. */
    void applyHardwareChange (juce::uint8 index, juce::uint8 rawValue);

    /** Switches reading on or off and wakes the loop so that it starts at once. */
    void setReadEnabled (bool shouldRead);

    //==============================================================================
    // Sending parameter changes to the unit (message thread).
    void sendSliderValue (juce::Slider& knob, const juce::String& channelSuffix, int delayMs);
    void sendButtonState (juce::Button& switchButton, const juce::String& channelSuffix, int delayMs);
    void sendParameter (const juce::String& parameterId, float value, int delayMs);

    //==============================================================================
    // The attached units.
    bool isOpen() const;
    void refreshDeviceList();

    /** Lists the attached units again and returns their display names, from that same listing
        (listing can take seconds with a unit that has stopped answering). */
    juce::StringArray refreshDeviceNames();

    /** Opens the unit that the display name stands for, if it is in the device list, and waits
        up to commandTimeoutMs for the control thread. A stuck unit can hold that thread, so the
        message thread uses requestOpen instead. */
    void openDevice (const juce::String& displayName);
    void closeDevice();

    /** The same as openDevice and closeDevice, but only if no other unit has been chosen or
        closed since currentSelection() returned expectedSelection; false if one has. */
    bool openDevice (const juce::String& displayName, juce::uint32 expectedSelection);
    bool closeDevice (juce::uint32 expectedSelection);

    /** Opens or closes without waiting: the control thread does it once it is free. Messages
        queued from now on go to the unit chosen here and never to another one; a request
        overtaken by a newer one is skipped. For the message thread. */
    void requestOpen (const juce::String& displayName);
    void requestClose();

    /** Moves on with every request to open or close a unit. */
    juce::uint32 currentSelection() const { return selection.load(); }

    std::vector<DeviceEntry> getDeviceList() const;
    size_t getQueueSize() const;
    std::vector<RecentChange> getRecentChanges() const;

    /** The wall clock used for RecentChange times (milliseconds since 1970); tests replace it. */
    std::function<juce::int64()> clock = []
    { return juce::Time::currentTimeMillis(); };

    static constexpr int echoWindowMs = 2000;
    static constexpr size_t maxRecentChanges = 100;

    /** A unit answers the state request within a few milliseconds; this leaves room for a busy
        unit and for the change reports queued before the answer, and is still well inside what
        a person waits for after pressing sync. */
    static constexpr int stateReplyDeadlineMs = 500;

    /** The longest any caller waits for the control thread to open, close or ask the unit. */
    static constexpr int commandTimeoutMs = 1000;

    /** After this many failed reads and writes in a row the unit is closed, to be opened afresh
        by the detection thread: a unit unplugged and plugged back in between two detection
        passes leaves a handle that fails for good. */
    static constexpr int failuresBeforeLettingGo = 5;

private:
    struct Command;

    /** Runs a command on the control thread and waits for it (or runs it here if this is that
        thread, or the thread is not running). False if it did not finish in time. */
    bool carryOut (const std::shared_ptr<Command>& command);
    void post (const std::shared_ptr<Command>& command);
    std::shared_ptr<Command> selectionCommand (bool opening, const juce::String& displayName, const juce::uint32* expectedSelection);
    bool choose (bool opening, const juce::String& displayName, const juce::uint32* expectedSelection, bool waitForIt);
    bool writeReport (const wire::OutputReport& report);
    void noteOutcome (bool succeeded);
    /** Closes the handle on this thread; the journal's close line ends with the note. */
    void closeUnit (const char* journalNote);
    void runCommands();
    void execute (Command& command);
    void abandonCommands();

    void writeNextMessage();
    static void journalDropped (const QueueMessage& message, const char* reason);
    static void holdFor (int milliseconds);
    void readOnce();
    void finishStateRequest (const wire::InputReport& report);
    void applyOnMessageThread (const juce::String& parameterId, float value);

    std::vector<DeviceEntry> deviceList;
    mutable juce::CriticalSection deviceListLock;
    /** A queued message and the serial number of the unit chosen when it was queued: it is
        written only to that unit, so it never reaches a unit chosen after it. */
    struct Queued
    {
        QueueMessage message;
        juce::String unit;
    };

    std::deque<Queued> messageQueue;

public:
    HidConnection hidConnection;

private:
    juce::AudioProcessorValueTreeState& parameterState;
    mutable juce::CriticalSection queueLock;

public:
    /** Whether the loop reads the unit's reports between messages. Use setReadEnabled to change it. */
    std::atomic<bool> readEnabled { false };

private:
    std::vector<RecentChange> recentChanges;
    mutable juce::CriticalSection recentChangeLock;

    std::atomic<bool> unitOpen { false };
    std::atomic<juce::uint32> selection { 0 };
    std::atomic<int> opensPending { 0 };
    juce::String chosenSerial; // the unit queued messages are for; guarded by queueLock
    std::vector<std::shared_ptr<Command>> commands;
    juce::CriticalSection commandLock, directLock;

    // Posted work checks this before touching a thread object that may have gone meanwhile.
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    // Only the control thread touches these.
    juce::String openSerial;
    int consecutiveFailures = 0;
    std::vector<StateReply> stateReplies;
    juce::uint32 stateReplyDeadline = 0;

public:
    /** Whether parameter changes become messages; message thread only. */
    bool sendEnabled = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidControlThread)
};
