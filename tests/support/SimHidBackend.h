/*
 * Forwards listing, opening, closing, writing and reading to a simulated bus that it borrows and
 * that must outlive it. An open turns the bus's integer handle into an opaque pointer; the later
 * calls turn it back, so nothing may dereference it.
 */
#pragma once

#include "device/HidBackend.h"

#include <SimBus.h>

/** Puts a bus of simulated units behind the program's HID seam, in the test's own process. */
class SimHidBackend final : public HidBackend
{
public:
    explicit SimHidBackend (kx7sim::SimBus& busToUse) : bus (busToUse) {}

    int init() override { return 0; }

    std::vector<HidDeviceInfo> enumerate (juce::uint16 vendorId, juce::uint16 productId) override
    {
        std::vector<HidDeviceInfo> result;

        for (const auto& info : bus.enumerate (vendorId, productId))
            result.push_back ({ juce::String (info.path), info.vendorId, info.productId, juce::String (info.manufacturer.c_str()),
                                juce::String (info.product.c_str()), juce::String (info.serialNumber.c_str()) });

        /* Added as they stand: vendorId and productId filter the bus's entries, not these. */
        for (const auto& extra : extraEntries)
            result.push_back (extra);

        return result;
    }

    HidHandle* openPath (const juce::String& path) override
    {
        /* Counted before the outcome is known, so failed opens count too. */
        ++openCount;
        const auto handle = bus.openPath (path.toStdString());

        if (handle < 0)
        {
            /* Kept at once, since the caller gets only a null pointer; a later successful open
               does not clear it. */
            lastOpenError = bus.lastError (-1);
            return nullptr;
        }

        /* The pointer's value is the handle number: handle 3 becomes address 3, and id() gives 3
           again. */
        return reinterpret_cast<HidHandle*> ((intptr_t) handle);
    }

    void close (HidHandle* handle) override { bus.close (id (handle)); }

    int write (HidHandle* handle, const juce::uint8* data, size_t length) override { return bus.write (id (handle), data, length); }

    int readTimeout (HidHandle* handle, juce::uint8* data, size_t length, int milliseconds) override
    {
        return bus.readTimeout (id (handle), data, length, milliseconds);
    }

    juce::String openError() override { return juce::String (lastOpenError.c_str()); }

    /** Entries listed beside the bus's own, e.g. a unit listed twice under one path. */
    std::vector<HidDeviceInfo> extraEntries;
    std::atomic<int> openCount { 0 };

private:
    static int id (HidHandle* handle) { return (int) reinterpret_cast<intptr_t> (handle); }

    kx7sim::SimBus& bus;
    std::wstring lastOpenError;
};
