#pragma once

#include "HidConnection.h"
#include "UnitLock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

/**
    The open unit as the link's two threads share it: the connection, the unit's lock (held for
    as long as the unit is open, so no other program or link writes to it), and the read lock.

    The control thread opens, closes and writes; the read thread reads. A write may come while a
    read is under way, as the HID library allows on one handle. Opening and closing take the
    read lock, so the handle never changes under a read: they wait for a read under way (one
    read slice at most), and no new read starts meanwhile.
*/
class UnitHandle final
{
public:
    explicit UnitHandle (HidBackend& backend) : connection (backend) {}
    ~UnitHandle() { close(); }

    /** Takes the unit's lock for holder and opens the unit at path; false if the lock or the
        open refused it (getOpenError says why). The control thread. */
    bool open (const juce::String& path, const void* holder);

    /** Closes the unit, if one is open, and lets its lock go. The control thread. */
    void close();

    /** Whether a unit is open: any thread. */
    bool isOpen() const noexcept { return unitOpen.load(); }

    /** Writes one report; false if no unit is open or the unit did not take it. The control thread. */
    bool write (const wire::OutputReport& report) { return connection.write (report); }

    /** One read, waiting at most timeoutMs; nothing if no unit is open or an open or close is
        under way (the read thread then waits and asks again). The read thread. */
    std::optional<wire::InputReport> read (int timeoutMs);

    /** Whether an open or close is under way, during which nothing is read. */
    bool isChanging() const noexcept { return changing.load(); }

    /** Why the last open failed; empty after one that worked. Any thread. */
    juce::String getOpenError() const { return connection.getOpenError(); }

    /** The attached units. Any thread. */
    std::vector<DeviceEntry> enumerateDevices() { return connection.enumerateDevices(); }

    /** The bus the unit is found and opened on. */
    const HidBackend& getBus() const noexcept { return connection.backend; }

private:
    HidConnection connection;
    std::unique_ptr<kx7::UnitLock> lock; // held while the unit is open; the control thread's
    std::mutex readLock;                 // held by a read, and by an open or close
    std::atomic<bool> changing { false }, unitOpen { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitHandle)
};
