#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** An open device of a HidBackend; only the backend that made it knows what is inside. */
struct HidHandle;

/** One HID device as the backend enumerates it. */
struct HidDeviceInfo
{
    juce::String path;
    juce::uint16 vendorId = 0;
    juce::uint16 productId = 0;
    juce::String manufacturer;
    juce::String product;
    juce::String serialNumber;
};

/**
    The one narrow seam through which the program reaches the HID library. The shipped program
    uses the system's hidapi; tests put a simulated unit behind it.

    On one handle a write may come while another thread blocks in readTimeout: the one overlap
    the HID library allows, and so the only one a backend must take. No other calls on a handle
    overlap, and a handle is never closed during a call on it. HidControlThread keeps to that:
    its control thread opens, writes and closes, its read thread reads, and opening and closing
    wait until no read is under way. init, enumerate and openPath may be called from any thread
    at any time: the backend itself serialises the library's process-wide calls where the
    library needs that (HidLibraryLock.h).
*/
class HidBackend
{
public:
    virtual ~HidBackend() = default;

    virtual int init() = 0;
    virtual std::vector<HidDeviceInfo> enumerate (juce::uint16 vendorId, juce::uint16 productId) = 0;

    /** Opens the device at this path; nullptr on failure (openError then says why). */
    virtual HidHandle* openPath (const juce::String& path) = 0;
    virtual void close (HidHandle*) = 0;

    /** Like hid_write: bytes written, or -1. */
    virtual int write (HidHandle*, const juce::uint8* data, size_t length) = 0;

    /** Like hid_read_timeout: bytes read, 0 on timeout, -1 on error. */
    virtual int readTimeout (HidHandle*, juce::uint8* data, size_t length, int milliseconds) = 0;

    /** Why the last openPath made on this thread failed, as the library puts it. */
    virtual juce::String openError() = 0;

    /** Why the library cannot be used at all (init failed: on Windows, a plug-in whose
        hidapi.dll is missing), as the library puts it; empty when it can. Any thread, and never
        behind the library's lock: a window asks it while a stuck unit may hold that lock. */
    virtual juce::String libraryProblem() const { return {}; }

    /** The system's hidapi. */
    static HidBackend& system();
};
