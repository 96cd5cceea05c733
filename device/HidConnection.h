#pragma once

#include "HidBackend.h"
#include "WireFormat.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

/** The maker's USB vendor ID: every unit of ours enumerates with it. */
constexpr juce::uint16 tolvermarVendorId = wire::vendorId;

/** One attached unit as enumerated. */
struct DeviceEntry
{
    juce::String manufacturer;
    juce::String product;
    juce::String serialNumber;
    juce::uint16 vendorId = 0;
    juce::uint16 productId = 0;

    /** Where the unit is attached; opening by path opens this very unit, not the first of its kind. */
    juce::String path;
};

/**
    The link to one unit: finds the attached units (from any thread), and opens, closes, writes
    and reads the one unit that is open.

    Only the link's UnitHandle makes the calls on the handle, for the link's two threads: the
    control thread makes every call but reads (while it does not run, whoever carries out the link's
    commands makes them in its place), and the read thread blocks in reads. A write while a read
    is under way is the one overlap on a handle that the HID library allows. Opening and closing
    wait until no read is under way (the UnitHandle's read lock), so the handle is never closed during
    a call; nothing in this class locks it. Units may be listed from any thread: the backend
    serialises the library's process-wide calls (HidLibraryLock.h). The open error, which other
    threads read, has a lock of its own.
*/
class HidConnection final
{
public:
    explicit HidConnection (HidBackend& backendToUse, juce::uint16 vendorIdToUse = tolvermarVendorId);
    ~HidConnection();

    /** The units of our vendor now attached; entries that share a path are one unit, listed once. */
    std::vector<DeviceEntry> enumerateDevices();

    /** "Quorlan_KX7 <serial number>" for each unit now attached, in enumeration order. */
    juce::StringArray getDeviceNames();

    /** The display names of units already listed, in their order. */
    juce::StringArray namesOf (const std::vector<DeviceEntry>& entries) const;

    /** Why the last open failed, as the HID library says it; empty after a successful open or a close. */
    juce::String getOpenError() const;

    /** "Quorlan_KX7 <serial number>": how a unit of ours is named wherever units are listed. */
    static juce::String displayName (const juce::String& serialNumber);

    /** The serial number in a display name: its second word (a quoted word counts as one). */
    static juce::String serialNumberOf (const juce::String& displayName);

    const juce::uint16 vendorId;
    /** The product name our units report, the first word of their display names. */
    static constexpr const char* productName = wire::productName;

    static constexpr int readTimeoutMs = 10;

private:
    friend class UnitHandle; // the only caller of the calls on the handle, for the link's two threads

    /** Closes any open unit, then opens the one at this path. False (with the open error set) on failure. */
    bool open (const juce::String& path);
    void close();
    bool isOpen() const noexcept { return deviceHandle != nullptr; }

    /** Writes one report; false if no unit is open or the write failed. */
    bool write (const wire::OutputReport& report);

    /** One read of an input report, waiting at most the given time. */
    wire::InputReport read (int timeoutMs = readTimeoutMs);

    void setOpenError (const juce::String& error);

    HidBackend& backend;
    HidHandle* deviceHandle = nullptr;

    mutable std::mutex openErrorLock;
    juce::String openError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidConnection)
};
