#include "HidControlThread.h"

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

HidControlThread::~HidControlThread()
{
    stopThread (1000);
}

void HidControlThread::run()
{
    while (! threadShouldExit())
    {
        if (! hidConnection.isOpen())
        {
            wait (-1); // woken by opening a unit, a message or a stop request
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

        if (! readEnabled.load())
        {
            wait (-1); // woken by a message, switching reading on, or a stop request
            continue;
        }

        // Another thread wants the unit (closing it, or asking for its state): let it in.
        if (hidConnection.ioWaiters.load() > 0)
        {
            juce::Thread::yield();
            continue;
        }

        readOnce();
    }
}

void HidControlThread::writeNextMessage()
{
    QueueMessage message;
    {
        const juce::ScopedLock sl (queueLock);

        if (messageQueue.empty())
            return;

        message = messageQueue.front();
    }

    // Truncated toward zero; only the low 8 bits go on the wire. A value no int can hold sends 0.
    const auto rawStep = std::abs (message.rawValue) < 2.0e9f ? (int) message.rawValue : 0;
    const juce::uint8 report[] = { 0x02, (juce::uint8) (message.index & 0xff), (juce::uint8) (rawStep & 0xff) };
    hidConnection.writeReport (report, sizeof (report));

    {
        const juce::ScopedLock sl (queueLock);

        if (! messageQueue.empty())
            messageQueue.pop_front();
    }

    if (message.delayMs > 0)
        holdFor (message.delayMs);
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
    bool failed = false;
    const auto report = hidConnection.readReport (failed);

    if (report.size() == 2)
        applyHardwareChange (report[0], report[1]);
    else if (failed)
        wait (restAfterFailureMs);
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

    // The tree belongs to the message thread. The lock gives up when this thread is asked to
    // stop, so an owner being destroyed on the message thread never waits for it.
    const juce::MessageManagerLock mml (this);

    if (! mml.lockWasGained())
        return;

    auto treeValue = parameterState.getParameterAsValue (id);

    if ((float) treeValue.getValue() == value)
        return;

    // Recorded before the parameter moves, so the echo check always finds it.
    {
        const juce::ScopedLock sl (recentChangeLock);

        if (recentChanges.size() > maxRecentChanges)
            recentChanges.clear();

        recentChanges.push_back ({ id, value, clock() });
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

        if (! hidConnection.isOpen())
            return;

        messageQueue.push_back (message);
    }

    notify();
}

std::vector<juce::uint8> HidControlThread::requestState()
{
    const juce::uint8 request[] = { 0x02, 0xff, 0xff };
    return hidConnection.writeThenRead (request, sizeof (request));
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
    return hidConnection.isOpen();
}

void HidControlThread::refreshDeviceList()
{
    auto fresh = hidConnection.enumerateDevices();
    const juce::ScopedLock sl (deviceListLock);
    deviceList = std::move (fresh);
}

std::vector<DeviceEntry> HidControlThread::getDeviceList() const
{
    const juce::ScopedLock sl (deviceListLock);
    return deviceList;
}

void HidControlThread::openDevice (const juce::String& displayName)
{
    juce::StringArray words;
    words.addTokens (displayName, " ", "\"");
    const auto wantedSerial = words.size() >= 2 ? words[1] : juce::String();

    // Every entry with that serial number would be opened in turn, so the last one stays open.
    juce::String path;
    bool found = false;

    {
        const juce::ScopedLock sl (deviceListLock);

        for (const auto& entry : deviceList)
        {
            if (entry.serialNumber == wantedSerial)
            {
                path = entry.path;
                found = true;
            }
        }
    }

    if (! found)
        return;

    if (hidConnection.open (path))
        notify();
}

void HidControlThread::closeDevice()
{
    hidConnection.close();
}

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
