#include "UnitHub.h"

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
        {
            hub.pass();
            wait (periodMs);
        }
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
    }

    // A unit that has stopped answering can hold a pass for a while; the thread is never killed
    // in the middle of a call to it.
    if (last && worker != nullptr)
    {
        worker->signalThreadShouldExit();
        worker->notify();
        worker->waitForThreadToExit (-1);
        worker = nullptr;
    }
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

void UnitHub::pass()
{
    const std::lock_guard<std::mutex> ml (membersLock);

    for (auto* member : members)
        member->poll();
}

//==============================================================================
UnitBinding::UnitBinding (HidControlThread& unitLink) : link (unitLink)
{
    directory.beforeFollowing = [this] (const std::vector<DeviceEntry>& entries)
    { follow (entries); };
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

        joined = false;
    }

    UnitHub::shared().leave (*this);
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
    }

    // The link takes the choice at once (it drops what was on its way to the unit before);
    // opening is the control thread's work.
    if (link.isStarted() && link.getChosenSerial() != serial)
    {
        if (serial.isEmpty())
            link.chooseNone();
        else
            link.chooseUnit (serial);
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

void UnitBinding::poll()
{
    directory.scan();
}

void UnitBinding::follow (const std::vector<DeviceEntry>& entries)
{
    juce::String target;
    {
        const std::lock_guard<std::mutex> sl (bindingLock);
        juce::StringArray serials;

        for (const auto& entry : entries)
            serials.addIfNotAlreadyThere (entry.serialNumber);

        if (bound.isEmpty() && bindsByItself && serials.size() == 1)
            bound = serials[0];

        target = bound;
    }

    if (link.getChosenSerial() == target)
        return;

    if (target.isEmpty())
        link.chooseNone();
    else
        link.chooseUnit (target);
}
} // namespace kx7
