#include "HidControlThread.h"

#include "CodeStaysLoaded.h"
#include "ThreadStop.h"
#include "WireJournal.h"

#include <condition_variable>
#include <thread>

namespace
{
// After a failed read (most often an unplugged unit) the read thread rests this long instead of
// failing again at once until the detection thread notices.
constexpr int restAfterFailureMs = 100;

bool isParameterIndex (int index) noexcept
{
    return StepMailbox::isIndex (index);
}
} // namespace

//==============================================================================
class HidControlThread::Worker final : public juce::Thread
{
public:
    Worker (const juce::String& name, std::function<void()> loopToRun, kx7::WakeSignal& wakeToSignal)
        : juce::Thread (name),
          loop (std::move (loopToRun)),
          wake (wakeToSignal)
    {
    }

    void run() override { loop(); }

    /** Asks the loop to end and wakes it. */
    void ask()
    {
        signalThreadShouldExit();
        wake.signal();
    }

private:
    std::function<void()> loop;
    kx7::WakeSignal& wake;
};

//==============================================================================
HidControlThread::HidControlThread (HidBackend& backend, Client* linkClient, const PacedQueue::Clock& holdClock)
    : handle (backend),
      client (linkClient),
      clock (holdClock)
{
}

HidControlThread::~HidControlThread()
{
    stop();

    // Both threads have gone, so this is now the handle's only user.
    handle.close();
}

void HidControlThread::start()
{
    if (started.exchange (true))
        return;

    controlThread = std::make_unique<Worker> (
        "Tolvermar Hid Control Thread", [this]
        { controlLoop(); },
        controlWake);
    readThread = std::make_unique<Worker> (
        "Tolvermar Hid Read Thread", [this]
        { readLoop(); },
        readWake);
    controlThread->startThread();
    readThread->startThread();
}

void HidControlThread::stop()
{
    stopWithin (-1);
}

bool HidControlThread::stopWithin (int boundMs)
{
    if (! started.load() || threadsEnded.load())
        return true;

    const auto start = juce::Time::getMillisecondCounter();

    if (! stopping.exchange (true))
    {
        // The control thread writes what is still on its way until finishBy and closes the unit
        // (see finishWriting); nothing needs reading for that. The read thread is asked first:
        // the control thread may be waiting for it to open or close.
        finishBy = start + (juce::uint32) (boundMs < 0 ? finishBoundMs : juce::jmin (boundMs, finishBoundMs));
        finishing = true;
        readThread->ask();
        controlThread->ask();
    }

    if (boundMs < 0)
    {
        kx7::stopWithoutKilling (*readThread, readWake);
        kx7::stopWithoutKilling (*controlThread, controlWake);
    }
    else
    {
        // Room for the close after the last write, which waits for a read under way.
        const auto until = start + (juce::uint32) (boundMs + 2 * readSliceMs);
        const auto left = [until]
        { return juce::jmax (0, (int) (juce::int32) (until - juce::Time::getMillisecondCounter())); };

        if (! readThread->waitForThreadToExit (left()) || ! controlThread->waitForThreadToExit (left()))
        {
            // Held in a call to a unit that has stopped answering. Once that call returns the
            // control thread writes nothing more, and reads no parameter from here on: the
            // parameters may go with their owner.
            const std::lock_guard<std::mutex> cl (clientLock);
            clientGone = true;
            return false;
        }
    }

    threadsEnded = true;
    unitChoice.abandonCommands();

    // Whoever still waits for an answer hears that there is none.
    stateRequests.abandonAll();
    return true;
}

namespace
{
/** How many links let go are still ending. Made once and never destroyed: nothing joins or waits
    for a thread when the program ends or a plug-in's library is unloaded, and a link that ends
    after that still finds it. */
struct LinksLetGo
{
    std::mutex lock;
    std::condition_variable ended;
    int ending = 0;
};

LinksLetGo& linksLetGo()
{
    static auto* links = new LinksLetGo();
    return *links;
}
} // namespace

void HidControlThread::keepUntilEnded (std::shared_ptr<HidControlThread> link)
{
    if (link == nullptr)
        return;

    // The link's threads may run on after their owner, and its owner's library, have gone.
    kx7::keepCodeLoaded();

    auto& links = linksLetGo();
    {
        const std::lock_guard<std::mutex> sl (links.lock);
        ++links.ending;
    }

    std::thread ([link = std::move (link), &links]() mutable
                 {
                     link->stop();
                     link.reset();

                     const std::lock_guard<std::mutex> sl (links.lock);
                     --links.ending;
                     links.ended.notify_all(); })
        .detach();
}

bool HidControlThread::waitForLinksLetGo (int timeoutMs)
{
    auto& links = linksLetGo();
    std::unique_lock<std::mutex> sl (links.lock);
    return links.ended.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&]
                                 { return links.ending == 0; });
}

//==============================================================================
void HidControlThread::controlLoop()
{
    while (! controlThread->threadShouldExit())
    {
        runCommands();

        if (letGo.exchange (false) && handle.isOpen())
            closeHandle (" failing");

        if (! handle.isOpen())
        {
            controlWake.wait (-1); // woken by a command, a message or a stop request
            continue;
        }

        // Single changes go first whenever the link is free, queued messages one at a time with
        // their holds, and a state request once everything set before it is on the wire.
        if (writeFlaggedSteps())
            continue;

        if (writeNextQueued())
            continue;

        // A request waits until the one before it has its answer (or has been given up on): the
        // unit's answer says nothing of which request it answers, and an answer to the earlier
        // request would be older than what the later one was asked for.
        if (stateRequests.areWaiting() && ! stateRequests.inFlight())
        {
            writeStateRequests();
            continue;
        }

        controlWake.wait (-1);
    }

    finishWriting();
    unitChoice.abandonCommands();
}

bool HidControlThread::pastFinish() const noexcept
{
    return finishing.load() && (juce::int32) (juce::Time::getMillisecondCounter() - finishBy.load()) >= 0;
}

void HidControlThread::finishWriting()
{
    // Asked to stop: what is set and queued for the open unit still goes, paced, until finishBy,
    // and then the unit is closed, its lock with it. A choice made meanwhile ends it: what was
    // queued after the choice is not this unit's.
    while (handle.isOpen() && ! choiceWaiting() && ! letGo.load() && ! pastFinish())
        if (! writeFlaggedSteps() && ! writeNextQueued())
            break;

    // What the time left did not cover goes in the journal as dropped, not as lost.
    pacedQueue.dropEverything ([] (int index, int step)
                               { journalDropped (index, step, "stopped"); });

    if (handle.isOpen())
        closeHandle ("");
}

void HidControlThread::readLoop()
{
    while (! readThread->threadShouldExit())
    {
        if (! wantsToRead())
        {
            readWake.wait (-1); // woken by an open, a request, switching reading on, or a stop request
            continue;
        }

        const auto read = handle.read (readSliceMs);

        if (! read.has_value())
        {
            readWake.wait (readSliceMs);
            continue;
        }

        const auto& report = *read;

        if (report.kind == wire::InputReport::Kind::change && readEnabled.load() && client != nullptr)
        {
            const std::lock_guard<std::mutex> cl (clientLock);

            if (! clientGone)
                client->unitChanged (report.index, report.rawStep);
        }

        stateRequests.take (report, juce::Time::getMillisecondCounter());

        noteOutcome (! report.failed);

        if (report.failed)
            readWake.wait (restAfterFailureMs);
    }
}

bool HidControlThread::wantsToRead() const
{
    if (! handle.isOpen() || handle.isChanging())
        return false;

    return readEnabled.load() || stateRequests.wantReading();
}

//==============================================================================
void HidControlThread::setStep (int index, int rawStep) noexcept
{
    raiseFlag (index, rawStep, false);
}

void HidControlThread::markChanged (int index) noexcept
{
    raiseFlag (index, 0, client != nullptr);
}

void HidControlThread::raiseFlag (int index, int rawStep, bool readAtWriteTime) noexcept
{
    if (! isParameterIndex (index))
        return;

    // No unit to write to, and none on its way: the step is dropped, as any message is.
    if (! handle.isOpen() && ! unitChoice.isOpening())
    {
        journalDropped (index, readAtWriteTime ? client->stepNow (index) : rawStep, "no-unit");
        return;
    }

    const auto i = (size_t) index;
    mailbox.note (i, rawStep, readAtWriteTime);

    if (kx7::journal::isEnabled())
        kx7::journal::record ("queued " + getChosenSerial() + " " + juce::String (index) + " " + juce::String (stepToWrite (i, mailbox.due (i))));

    if (mailbox.raise (i))
        controlWake.signal();
}

int HidControlThread::stepToWrite (size_t i, const StepMailbox::Due& due) const
{
    return due.readAtWrite && client != nullptr ? client->stepNow ((int) i) : due.rawStep;
}

int HidControlThread::stepToWriteNow (size_t i, const StepMailbox::Due& due)
{
    // On the control thread, which a stuck unit can hold past its owner's life: -1 once the
    // client whose parameters it reads has gone.
    const std::lock_guard<std::mutex> cl (clientLock);
    return clientGone ? -1 : stepToWrite (i, due);
}

void HidControlThread::enqueue (const QueueMessage& message)
{
    queue (message, false);
}

void HidControlThread::send (int index, int rawStep)
{
    queue ({ index, (float) rawStep, PacedQueue::holdAfter (index) }, false);
}

void HidControlThread::enqueueChanged (int index)
{
    queue ({ index, 0.0f, PacedQueue::holdAfter (index) }, client != nullptr && isParameterIndex (index));
}

void HidControlThread::queue (const QueueMessage& message, bool readAtWriteTime)
{
    const auto shownStep = [&]
    { return readAtWriteTime ? client->stepNow (message.index) : (int) message.rawValue; };

    // While a chosen unit is being opened its messages wait for it.
    const auto queued = pacedQueue.push (message, readAtWriteTime, handle.isOpen() || unitChoice.isOpening(), [&] (const PacedQueue::Entry& entry)
                                         {
                                             if (kx7::journal::isEnabled())
                                                 kx7::journal::record ("queued " + entry.unit + " " + juce::String (message.index) + " " + juce::String (shownStep())); });

    if (! queued)
    {
        journalDropped (message.index, shownStep(), "no-unit");
        return;
    }

    controlWake.signal();
}

bool HidControlThread::stepPending (int index) const noexcept
{
    if (! isParameterIndex (index))
        return false;

    return mailbox.pending ((size_t) index);
}

bool HidControlThread::setSince (int index, const StateAnswer& answer) const noexcept
{
    if (! isParameterIndex (index))
        return false;

    return mailbox.setSince ((size_t) index, answer.sentWhenAsked[(size_t) index]);
}

size_t HidControlThread::getQueueSize() const
{
    const auto flags = mailbox.raisedCount();
    return pacedQueue.size() + flags;
}

//==============================================================================
bool HidControlThread::writeFlaggedSteps()
{
    if (! mailbox.takeAnyRaised())
        return false;

    bool wroteAny = false;

    for (int index = 0; index < wire::numParameters; ++index)
    {
        const auto i = (size_t) index;

        if (! mailbox.takeRaised (i))
            continue;

        // A choice made since this unit was opened is carried out first: a step set after it
        // is for the unit chosen then, never for this one. Stopping, each write may be the one
        // a stuck unit holds: the time left is checked before each.
        if (choiceWaiting() || pastFinish())
        {
            mailbox.raiseAgain (i);
            return true;
        }

        const auto due = mailbox.due (i);
        const auto step = stepToWriteNow (i, due);

        if (step < 0)
            return true;

        // A write the unit did not take has not happened: the index stays pending, and its
        // latest step goes again at the next free slot (the failure counts towards letting go).
        if (! writeReport (wire::setValueReport (index, (float) step)))
        {
            mailbox.raiseAgain (i);
            return true;
        }

        mailbox.sent (i, due.number);
        wroteAny = true;
    }

    return wroteAny;
}

bool HidControlThread::writeNextQueued()
{
    // As for the set steps: what was queued after a choice waits until it is carried out.
    PacedQueue::Entry queued;
    const auto next = pacedQueue.takeNext (openSerial, queued, [this]
                                           { return ! choiceWaiting() && ! pastFinish(); });

    if (next == PacedQueue::Next::empty)
        return false;

    if (next == PacedQueue::Next::waiting)
        return true;

    // Queued for another unit, chosen before this one: it is not this unit's.
    const auto& message = queued.message;

    if (next == PacedQueue::Next::otherUnit)
    {
        journalDropped (message.index, (int) message.rawValue, "unit-changed");
        return true;
    }

    if (isParameterIndex (message.index))
    {
        // A step set for this index since the message was queued is newer: that one is written,
        // in the message's place and with its hold, so the unit never goes back to an older one.
        const auto i = (size_t) message.index;
        const auto due = mailbox.due (i);
        const auto step = stepToWriteNow (i, due);

        if (step < 0)
            return true;

        // Not taken: the index's latest step goes again after this message's hold, before the
        // next queued message, in place of this one.
        if (writeReport (wire::setValueReport (message.index, (float) step)))
            mailbox.sent (i, due.number);
        else
            mailbox.raiseAgain (i);
    }
    else
    {
        writeReport (wire::setValueReport (message.index, message.rawValue));
    }

    if (message.delayMs > 0)
        PacedQueue::hold (
            message.delayMs, [this]
            { return pastFinish(); },
            clock);

    return true;
}

void HidControlThread::writeStateRequests()
{
    auto toAsk = stateRequests.takeWaiting();

    if (toAsk.empty())
        return;

    StateAnswer asked;
    asked.serial = openSerial;
    asked.sentWhenAsked = mailbox.sentNumbers();
    // Counted as asked before the write, so an answer read at once finds its request.
    stateRequests.asked (std::move (toAsk), asked, juce::Time::getMillisecondCounter());

    // A request the unit never got waits for the next free slot, instead of for an answer that
    // cannot come.
    if (! writeReport (wire::stateRequest))
    {
        stateRequests.notAsked();
        return;
    }

    readWake.signal();
}

void HidControlThread::requestState (StateReply onReply, int deadlineMs)
{
    if (! stateRequests.add (onReply, deadlineMs, [this]
                             { return handle.isOpen() || unitChoice.isOpening(); }))
    {
        onReply ({});
        return;
    }

    controlWake.signal();
}

void HidControlThread::setReadEnabled (bool shouldRead)
{
    readEnabled = shouldRead;

    if (shouldRead)
        readWake.signal();
}

//==============================================================================
void HidControlThread::journalDropped (int index, int step, const char* reason)
{
    if (kx7::journal::isEnabled())
        kx7::journal::record ("dropped " + juce::String (index) + " " + juce::String (step) + " " + reason);
}

bool HidControlThread::writeReport (const wire::OutputReport& report)
{
    const bool written = handle.write (report);

    if (kx7::journal::isEnabled())
        kx7::journal::record ("write " + openSerial + " " + juce::String::toHexString (report.data(), (int) report.size(), 0) + (written ? " ok" : " failed"));

    noteOutcome (written);
    return written;
}

void HidControlThread::noteOutcome (bool succeeded)
{
    if (succeeded)
    {
        consecutiveFailures = 0;
        return;
    }

    if (++consecutiveFailures < failuresBeforeLettingGo)
        return;

    // The unit no longer takes anything on this handle. Most often it was unplugged and plugged
    // back in between two detection passes: the old handle is dead for good, and the unit looks
    // as attached as ever. The control thread lets it go; the detection thread opens the chosen
    // unit afresh, and what is queued for it is written then.
    consecutiveFailures = 0;
    letGo = true;
    controlWake.signal();
}

void HidControlThread::closeHandle (const char* journalNote)
{
    if (handle.isOpen())
        kx7::journal::record ("close " + openSerial + journalNote);

    handle.close();
    openSerial = {};

    stateRequests.unitClosed();
}

//==============================================================================
bool HidControlThread::controlThreadRuns() const noexcept
{
    return started.load() && ! threadsEnded.load();
}

bool HidControlThread::carryOut (const std::shared_ptr<Command>& command)
{
    // Asked on the control thread itself (from the client's unitOpened), the command is carried
    // out as soon as the one under way has ended: this thread cannot wait for itself.
    if (controlThreadRuns() && juce::Thread::getCurrentThreadId() == controlThread->getThreadId())
    {
        unitChoice.post (command);
        controlWake.signal();
        return true;
    }

    post (command);
    return command->done.wait (commandTimeoutMs);
}

void HidControlThread::post (const std::shared_ptr<Command>& command)
{
    // With no control thread (not started yet, or ended) the handle has no other user: the caller
    // carries out the queued commands itself, the same way the control thread would.
    if (! controlThreadRuns())
    {
        unitChoice.post (command);
        runCommands();
        return;
    }

    // Stopping: the control thread takes no command any more, and the handle is its own until
    // it has ended (a stuck unit can hold it in a call after its owner has gone).
    if (stopping.load())
    {
        unitChoice.drop (*command);
        return;
    }

    unitChoice.post (command);
    controlWake.signal();
}

void HidControlThread::runCommands()
{
    unitChoice.runCommands ([this] (Command& command)
                            { execute (command); });
}

void HidControlThread::execute (Command& command)
{
    if (command.type == Command::Type::close)
    {
        closeHandle ("");

        // A state request waiting for a unit that the user let go of is answered: there is none.
        if (command.byUser)
        {
            auto unanswered = stateRequests.takeWaiting();
            StateRequests::answerNone (unanswered);
        }

        return;
    }

    if (handle.isOpen())
        closeHandle ("");

    // The unit's lock first (the handle takes it for this link), then the unit itself.
    command.succeeded = handle.open (command.path, this);

    // On its way until here, not just until this thread took it up: a step set while the system
    // opens the unit waits for it, and a detection pass meanwhile does not open it a second time.
    unitChoice.openEnded();

    consecutiveFailures = 0;
    letGo = false;
    openedUnder = command.selection;
    openSerial = command.succeeded ? command.serial : juce::String();
    kx7::journal::record ("open " + command.serial + (command.succeeded ? " ok" : " failed"));

    if (command.succeeded)
    {
        readWake.signal();

        if (client != nullptr)
        {
            const std::lock_guard<std::mutex> cl (clientLock);

            if (! clientGone)
                client->unitOpened (command.serial);
        }
    }
    else
    {
        // Nothing waits for a unit that could not be opened.
        auto unanswered = stateRequests.takeWaitingIf ([this]
                                                       { return ! unitChoice.isOpening(); });
        StateRequests::answerNone (unanswered);
    }
}

std::shared_ptr<HidControlThread::Command> HidControlThread::choice (bool opening, const juce::String& serial, bool byUser, const juce::uint32* expected)
{
    return unitChoice.choose (opening, serial, byUser, expected, [] (int index, int step)
                              { journalDropped (index, step, "closed"); });
}

void HidControlThread::chooseUnit (const juce::String& serial)
{
    if (auto command = choice (true, serial, true, nullptr))
        post (command);
}

void HidControlThread::chooseNone()
{
    if (auto command = choice (false, {}, true, nullptr))
        post (command);
}

juce::String HidControlThread::getChosenSerial() const
{
    return unitChoice.getChosenSerial();
}

bool HidControlThread::openChosen (juce::uint32 expectedSelection)
{
    auto command = choice (true, getChosenSerial(), false, &expectedSelection);

    if (command == nullptr)
        return false;

    carryOut (command);
    return true;
}

bool HidControlThread::closeChosen (juce::uint32 expectedSelection)
{
    auto command = choice (false, {}, false, &expectedSelection);

    if (command == nullptr)
        return false;

    carryOut (command);
    return true;
}

bool HidControlThread::openUnit (const juce::String& serial)
{
    if (auto command = choice (true, serial, true, nullptr))
        carryOut (command);

    return isOpen();
}

void HidControlThread::closeUnitAndWait()
{
    if (auto command = choice (false, {}, true, nullptr))
        carryOut (command);
}

std::vector<DeviceEntry> HidControlThread::refreshDeviceList()
{
    auto fresh = handle.enumerateDevices();
    takeDeviceList (fresh);
    return fresh;
}

void HidControlThread::takeDeviceList (const std::vector<DeviceEntry>& entries)
{
    unitChoice.takeDeviceList (entries);
}

std::vector<DeviceEntry> HidControlThread::getDeviceList() const
{
    return unitChoice.getDeviceList();
}
