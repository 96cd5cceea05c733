#include "HidControlThread.h"

#include "ThreadStop.h"
#include "WireJournal.h"

#include "model/DeviceIndexMap.h"

namespace
{
// After a failed read (most often an unplugged unit) the loop rests this long, or until woken,
// instead of failing again at once until the detection thread notices.
constexpr int restAfterFailureMs = 100;
} // namespace

HidControlThread::HidControlThread (juce::AudioProcessorValueTreeState& tree, HidBackend& backend)
    : juce::Thread ("Tolvermar Hid Control Thread"),
      hidConnection (backend),
      parameterState (tree)
{
}

struct HidControlThread::Command
{
    enum class Type
    {
        open,
        close,
        requestState,
        requestStateAsync
    };

    Type type;
    juce::String path, serial;
    juce::uint32 selection = 0;
    StateReply onReply;
    int deadlineMs = 0;

    bool succeeded = false;
    std::vector<juce::uint8> reply;
    juce::WaitableEvent done { true };
};

HidControlThread::~HidControlThread()
{
    kx7::stopWithoutKilling (*this);

    // The thread has gone, so this is now the handle's only user.
    hidConnection.close();
    unitOpen = false;
}

void HidControlThread::run()
{
    while (! threadShouldExit())
    {
        runCommands();

        if (! hidConnection.isOpen())
        {
            wait (-1); // woken by a command, a message or a stop request
            continue;
        }

        const bool hasMessage = [this]
        {
            const juce::ScopedLock sl (queueLock);
            return ! messageQueue.empty();
        }();

        if (hasMessage)
        {
            writeNextMessage();
            continue;
        }

        if (! readEnabled.load() && stateReplies.empty())
        {
            wait (-1); // woken by a message, a command, switching reading on, or a stop request
            continue;
        }

        readOnce();
    }

    abandonCommands();
}

//==============================================================================
bool HidControlThread::carryOut (const std::shared_ptr<Command>& command)
{
    if (juce::Thread::getCurrentThreadId() == getThreadId() || ! isThreadRunning())
    {
        const juce::ScopedLock sl (directLock);
        execute (*command);
        return true;
    }

    post (command);
    return command->done.wait (commandTimeoutMs);
}

void HidControlThread::post (const std::shared_ptr<Command>& command)
{
    if (! isThreadRunning())
    {
        const juce::ScopedLock sl (directLock);
        execute (*command);
        return;
    }

    {
        const juce::ScopedLock sl (commandLock);
        commands.push_back (command);
    }

    notify();
}

void HidControlThread::runCommands()
{
    std::vector<std::shared_ptr<Command>> pending;
    {
        const juce::ScopedLock sl (commandLock);
        pending.swap (commands);
    }

    for (auto& command : pending)
    {
        execute (*command);
        command->done.signal();
    }
}

void HidControlThread::abandonCommands()
{
    const juce::ScopedLock sl (commandLock);

    for (auto& command : commands)
        command->done.signal();

    commands.clear();
}

void HidControlThread::execute (Command& command)
{
    switch (command.type)
    {
        case Command::Type::open:
            --opensPending;

            // Overtaken by a newer choice, which this thread carries out next.
            if (command.selection != selection.load())
                break;

            command.succeeded = hidConnection.open (command.path);
            consecutiveFailures = 0;
            openSerial = command.succeeded ? command.serial : juce::String();
            kx7::journal::record ("open " + command.serial + (command.succeeded ? " ok" : " failed"));
            break;

        case Command::Type::close:
            if (command.selection != selection.load())
                break;

            closeUnit ("");
            break;

        case Command::Type::requestState:
            if (hidConnection.isOpen())
            {
                writeReport (wire::stateRequest);
                command.reply = hidConnection.read().toBytes();
            }
            break;

        case Command::Type::requestStateAsync:
            if (hidConnection.isOpen())
            {
                writeReport (wire::stateRequest);
                stateReplies.push_back (std::move (command.onReply));
                stateReplyDeadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, command.deadlineMs);
            }
            else
            {
                juce::MessageManager::callAsync ([onReply = std::move (command.onReply)]
                                                 { onReply ({}); });
            }
            break;
    }

    unitOpen = hidConnection.isOpen();

    // A unit that closed takes its unanswered state requests with it.
    if (! hidConnection.isOpen() && ! stateReplies.empty())
        finishStateRequest ({});
}

//==============================================================================
void HidControlThread::writeNextMessage()
{
    Queued queued;
    {
        const juce::ScopedLock sl (queueLock);

        if (messageQueue.empty())
            return;

        queued = messageQueue.front();
    }

    // Queued for another unit, chosen before this one: it is not this unit's. Messages queued
    // for this unit before it was closed are written now that it is open again.
    const auto& message = queued.message;
    const bool forThisUnit = queued.unit == openSerial;

    if (forThisUnit)
        writeReport (wire::setValueReport (message.index, message.rawValue));
    else
        journalDropped (message, "unit-changed");

    {
        const juce::ScopedLock sl (queueLock);

        if (! messageQueue.empty())
            messageQueue.pop_front();
    }

    if (forThisUnit && message.delayMs > 0)
        holdFor (message.delayMs);
}

void HidControlThread::journalDropped (const QueueMessage& message, const char* reason)
{
    if (kx7::journal::isEnabled())
        kx7::journal::record ("dropped " + juce::String (message.index) + " " + juce::String ((int) message.rawValue) + " " + reason);
}

bool HidControlThread::writeReport (const wire::OutputReport& report)
{
    const bool written = hidConnection.write (report);

    if (kx7::journal::isEnabled())
        kx7::journal::record ("write " + openSerial + " " + juce::String::toHexString (report.data(), (int) report.size(), 0) + (written ? " ok" : " failed"));

    noteOutcome (written);
    return written;
}

void HidControlThread::holdFor (int milliseconds)
{
    // The whole-millisecond counter can end a hold up to a millisecond early; the unit needs the
    // full hold, so this waits on the high-resolution counter: asleep for most of it, then yielding.
    const auto target = juce::Time::getMillisecondCounterHiRes() + (double) milliseconds;

    for (;;)
    {
        const auto remaining = target - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0.0)
            return;

        if (remaining > 2.0)
            juce::Thread::sleep ((int) remaining - 1);
        else
            juce::Thread::yield();
    }
}

void HidControlThread::readOnce()
{
    const auto report = hidConnection.read();

    if (report.kind == wire::InputReport::Kind::change && readEnabled.load())
        applyHardwareChange (report.index, report.rawStep);

    if (! stateReplies.empty())
    {
        if (report.kind == wire::InputReport::Kind::fullState)
            finishStateRequest (report);
        else if ((juce::int32) (juce::Time::getMillisecondCounter() - stateReplyDeadline) >= 0)
            finishStateRequest ({});
    }

    noteOutcome (! report.failed);

    if (report.failed)
        wait (restAfterFailureMs);
}

void HidControlThread::noteOutcome (bool succeeded)
{
    if (succeeded)
    {
        consecutiveFailures = 0;
        return;
    }

    if (++consecutiveFailures < failuresBeforeLettingGo || ! hidConnection.isOpen())
        return;

    // The unit no longer takes anything on this handle. Most often it was unplugged and plugged
    // back in between two detection passes: the old handle is dead for good, and the unit looks
    // as attached as ever. Let it go; the detection thread opens the selected unit afresh, and
    // the messages queued for it are written then.
    consecutiveFailures = 0;
    closeUnit (" failing");
}

void HidControlThread::closeUnit (const char* journalNote)
{
    if (hidConnection.isOpen())
        kx7::journal::record ("close " + openSerial + journalNote);

    hidConnection.close();
    openSerial = {};
    unitOpen = false;

    // A unit that closed takes its unanswered state requests with it.
    if (! stateReplies.empty())
        finishStateRequest ({});
}

void HidControlThread::finishStateRequest (const wire::InputReport& report)
{
    auto replies = std::move (stateReplies);
    stateReplies.clear();

    juce::MessageManager::callAsync ([replies = std::move (replies), steps = report.toBytes()]
                                     {
                                         for (const auto& onReply : replies)
                                             onReply (steps); });
}

void HidControlThread::applyHardwareChange (juce::uint8 index, juce::uint8 rawValue)
{
    const auto id = kx7::parameterIdForIndex (index);

    if (id.isEmpty() || rawValue > kx7::lastStep)
        return;

    auto* parameter = parameterState.getParameter (id);

    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    const auto value = kx7::stepToValue (0.0f, (float) kx7::lastStep, range.start, range.end, (float) rawValue, index);

    // The tree belongs to the message thread, so the change is made there, in the order the
    // reports came; this thread never waits for the message thread.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        applyOnMessageThread (id, value);
        return;
    }

    juce::MessageManager::callAsync ([alive = std::weak_ptr<bool> (aliveToken), this, id, value]
                                     {
                                         if (! alive.expired())
                                             applyOnMessageThread (id, value); });
}

void HidControlThread::applyOnMessageThread (const juce::String& parameterId, float value)
{
    auto treeValue = parameterState.getParameterAsValue (parameterId);

    if ((float) treeValue.getValue() == value)
        return;

    // Recorded before the parameter moves, so the echo check always finds it.
    {
        const juce::ScopedLock sl (recentChangeLock);

        if (recentChanges.size() > maxRecentChanges)
            recentChanges.clear();

        recentChanges.push_back ({ parameterId, value, clock() });
    }

    treeValue.setValue ((double) value);
}

bool HidControlThread::consumeEcho (const juce::String& parameterId, float newValue)
{
    const auto now = clock();
    const juce::ScopedLock sl (recentChangeLock);

    recentChanges.erase (std::remove_if (recentChanges.begin(),
                                         recentChanges.end(),
                                         [now] (const RecentChange& c)
                                         { return now - c.timeMs > echoWindowMs; }),
                         recentChanges.end());

    for (auto it = recentChanges.begin(); it != recentChanges.end(); ++it)
    {
        if (it->parameterValue == newValue && it->parameterId == parameterId)
        {
            recentChanges.erase (it);
            return true;
        }
    }

    return false;
}

void HidControlThread::enqueue (const QueueMessage& message)
{
    {
        const juce::ScopedLock sl (queueLock);

        // While a chosen unit is being opened its messages wait for it.
        if (chosenSerial.isEmpty() || (! unitOpen.load() && opensPending.load() == 0))
        {
            journalDropped (message, "no-unit");
            return;
        }

        messageQueue.push_back ({ message, chosenSerial });

        if (kx7::journal::isEnabled())
            kx7::journal::record ("queued " + chosenSerial + " " + juce::String (message.index) + " " + juce::String ((int) message.rawValue));
    }

    notify();
}

std::vector<juce::uint8> HidControlThread::requestState()
{
    if (! isOpen())
        return {};

    auto command = std::make_shared<Command>();
    command->type = Command::Type::requestState;

    if (! carryOut (command))
        return {};

    return command->reply;
}

void HidControlThread::requestStateAsync (StateReply onReply, int deadlineMs)
{
    auto command = std::make_shared<Command>();
    command->type = Command::Type::requestStateAsync;
    command->onReply = std::move (onReply);
    command->deadlineMs = deadlineMs;
    post (command);
}

void HidControlThread::setReadEnabled (bool shouldRead)
{
    readEnabled = shouldRead;

    if (shouldRead)
        notify();
}

//==============================================================================
void HidControlThread::sendSliderValue (juce::Slider& knob, const juce::String& channelSuffix, int delayMs)
{
    sendParameter (knob.getName() + "_" + channelSuffix, (float) knob.getValue(), delayMs);
}

void HidControlThread::sendButtonState (juce::Button& switchButton, const juce::String& channelSuffix, int delayMs)
{
    sendParameter (switchButton.getName() + "_" + channelSuffix, switchButton.getToggleState() ? 1.0f : 0.0f, delayMs);
}

void HidControlThread::sendParameter (const juce::String& parameterId, float value, int delayMs)
{
    if (consumeEcho (parameterId, value))
        return;

    if (! sendEnabled)
        return;

    const auto index = kx7::indexForParameterId (parameterId);

    if (index < 0)
        return;

    enqueue ({ index, (float) kx7::valueToStep (parameterId, value, parameterState), delayMs });
}

//==============================================================================
bool HidControlThread::isOpen() const
{
    return unitOpen.load();
}

void HidControlThread::refreshDeviceList()
{
    refreshDeviceNames();
}

juce::StringArray HidControlThread::refreshDeviceNames()
{
    auto fresh = hidConnection.enumerateDevices();
    auto names = hidConnection.namesOf (fresh);
    const juce::ScopedLock sl (deviceListLock);
    deviceList = std::move (fresh);
    return names;
}

std::vector<DeviceEntry> HidControlThread::getDeviceList() const
{
    const juce::ScopedLock sl (deviceListLock);
    return deviceList;
}

std::shared_ptr<HidControlThread::Command> HidControlThread::selectionCommand (bool opening, const juce::String& displayName, const juce::uint32* expectedSelection)
{
    auto command = std::make_shared<Command>();
    command->type = opening ? Command::Type::open : Command::Type::close;

    if (opening)
    {
        const auto wantedSerial = HidConnection::serialNumberOf (displayName);

        // Every entry with that serial number would be opened in turn, so the last one stays open.
        bool found = false;
        const juce::ScopedLock sl (deviceListLock);

        for (const auto& entry : deviceList)
        {
            if (entry.serialNumber == wantedSerial)
            {
                command->path = entry.path;
                command->serial = entry.serialNumber;
                found = true;
            }
        }

        if (! found)
            return nullptr;
    }

    // The new choice replaces every earlier one, unless another choice came first.
    const juce::ScopedLock sl (queueLock);

    if (expectedSelection != nullptr && *expectedSelection != selection.load())
        return nullptr;

    command->selection = ++selection;
    chosenSerial = command->serial;

    if (opening)
        ++opensPending;

    return command;
}

bool HidControlThread::choose (bool opening, const juce::String& displayName, const juce::uint32* expectedSelection, bool waitForIt)
{
    auto command = selectionCommand (opening, displayName, expectedSelection);

    if (command == nullptr)
        return false;

    if (waitForIt)
        carryOut (command);
    else
        post (command);

    return true;
}

void HidControlThread::openDevice (const juce::String& displayName) { choose (true, displayName, nullptr, true); }
void HidControlThread::closeDevice() { choose (false, {}, nullptr, true); }
bool HidControlThread::openDevice (const juce::String& displayName, juce::uint32 expectedSelection) { return choose (true, displayName, &expectedSelection, true); }
bool HidControlThread::closeDevice (juce::uint32 expectedSelection) { return choose (false, {}, &expectedSelection, true); }
void HidControlThread::requestOpen (const juce::String& displayName) { choose (true, displayName, nullptr, false); }
void HidControlThread::requestClose() { choose (false, {}, nullptr, false); }

size_t HidControlThread::getQueueSize() const
{
    const juce::ScopedLock sl (queueLock);
    return messageQueue.size();
}

std::vector<RecentChange> HidControlThread::getRecentChanges() const
{
    const juce::ScopedLock sl (recentChangeLock);
    return recentChanges;
}
