#pragma once

#include "HidBackend.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/** The maker's USB vendor ID: every unit of ours enumerates with it. */
constexpr juce::uint16 tolvermarVendorId = 0x2F47;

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
    The link to one unit: finds the attached units, opens and closes one, and carries out every
    device call on it.

    Two locks keep the handle safe. handleLock guards the handle pointer and is only ever held
    briefly, so asking whether a unit is open never waits for the unit. ioLock is held for the
    whole of every device call and of opening and closing, so calls on one handle never overlap
    and a handle is never closed while a call on it runs.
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

    /** One read of an input report, waiting at most 10 ms: the 37 steps of a full-state report,
        the index and step of a change report, or nothing (timeout, error, or a report too short). */
    std::vector<juce::uint8> readReport();

    /** Like readReport, and tells whether the read itself failed (as it does for a vanished unit). */
    std::vector<juce::uint8> readReport (bool& failed);

    /** Writes one report; false if no unit is open or the write failed. */
    bool writeReport (const juce::uint8* data, size_t length);

    /** Writes the state request and reads the answer, with no other device call in between. */
    std::vector<juce::uint8> writeThenRead (const juce::uint8* data, size_t length);

    /** Closes any open unit, then opens the one at this path. False (with openError set) on failure. */
    bool open (const juce::String& path);
    void close();
    bool isOpen() const;

    /** Why the last open failed, as the HID library says it; empty after a successful open. */
    juce::String getOpenError() const;

    static juce::String displayName (const juce::String& productName, const juce::String& serialNumber);

    const juce::uint16 vendorId;
    const juce::String productName { "Quorlan_KX7" };

    static constexpr int reportSize = 38;
    static constexpr int readTimeoutMs = 10;

private:
    std::vector<juce::uint8> readLocked (bool& failed);
    HidHandle* currentHandle() const;

    // Taken while another thread wants the unit, so the reading loop lets it in between reads.
    struct IoTurn
    {
        explicit IoTurn (HidConnection& c) : connection (c)
        {
            ++connection.ioWaiters;
            connection.ioLock.enter();
            --connection.ioWaiters;
        }

        ~IoTurn() { connection.ioLock.exit(); }

        HidConnection& connection;
    };

    HidBackend& backend;
    HidHandle* deviceHandle = nullptr;
    mutable juce::CriticalSection handleLock;
    juce::CriticalSection ioLock;
    juce::String openError;

public:
    /** How many threads are waiting for ioLock; the reading loop steps aside while this is not 0. */
    std::atomic<int> ioWaiters { 0 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidConnection)
};
