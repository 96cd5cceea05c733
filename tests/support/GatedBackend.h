#pragma once

#include "device/HidBackend.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

/** A door in front of one kind of call into the HID library. Shut, every call waits in front of
    it until it is opened again: a write or a read held as by a unit that stopped answering, an
    open held as by a slow system. */
class CallGate final
{
public:
    void shut()
    {
        const std::lock_guard<std::mutex> sl (lock);
        isShut = true;
    }

    void open()
    {
        const std::lock_guard<std::mutex> sl (lock);
        isShut = false;
        changed.notify_all();
    }

    /** Lets one call through the shut door and waits until that call has returned; true if it
        did. */
    bool letOneThroughAndWait (int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> sl (lock);
        ++passesLeft;
        changed.notify_all();
        return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this]
                                 { return passesLeft == 0 && inside == 0; });
    }

    void pass()
    {
        std::unique_lock<std::mutex> sl (lock);
        ++waiting;
        changed.notify_all();
        changed.wait (sl, [this]
                      { return ! isShut || passesLeft > 0; });

        if (isShut)
            --passesLeft;

        --waiting;
        ++inside;
    }

    /** A call that passed has returned. */
    void leave()
    {
        const std::lock_guard<std::mutex> sl (lock);
        --inside;
        changed.notify_all();
    }

    /** Runs call behind the door. */
    template <typename Call>
    auto through (Call&& call)
    {
        pass();
        const auto result = call();
        leave();
        return result;
    }

    /** Waits until a call waits at the door; true if one does. */
    bool waitForCaller (int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> sl (lock);
        return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this]
                                 { return waiting > 0; });
    }

    bool hasCaller()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return waiting > 0;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool isShut = false;
    int waiting = 0, passesLeft = 0, inside = 0;
};

/** The simulated bus's backend with a door in front of its listings, opens, writes and reads. */
class GatedBackend final : public HidBackend
{
public:
    explicit GatedBackend (HidBackend& innerBackend) : inner (innerBackend) {}

    int init() override { return inner.init(); }
    std::vector<HidDeviceInfo> enumerate (juce::uint16 v, juce::uint16 p) override
    {
        return listings.through ([&]
                                 { return inner.enumerate (v, p); });
    }

    HidHandle* openPath (const juce::String& path) override
    {
        return opens.through ([&]
                              { return inner.openPath (path); });
    }

    void close (HidHandle* handle) override { inner.close (handle); }

    int write (HidHandle* handle, const juce::uint8* data, size_t length) override
    {
        return writes.through ([&]
                               { return inner.write (handle, data, length); });
    }

    int readTimeout (HidHandle* handle, juce::uint8* data, size_t length, int milliseconds) override
    {
        return reads.through ([&]
                              { return inner.readTimeout (handle, data, length, milliseconds); });
    }

    juce::String openError() override { return inner.openError(); }

    void openAll()
    {
        listings.open();
        opens.open();
        writes.open();
        reads.open();
    }

    CallGate listings, opens, writes, reads;

private:
    HidBackend& inner;
};
