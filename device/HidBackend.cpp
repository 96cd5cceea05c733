#include "HidBackend.h"

#include "HidLibraryLock.h"

#include <hidapi/hidapi.h>

#include <mutex>

namespace
{
juce::String fromWide (const wchar_t* text)
{
    return text != nullptr ? juce::String (text) : juce::String();
}

// Why the last open on this thread failed, copied while the library's own text could not change.
thread_local juce::String lastOpenError;

/*
    hidapi (hidraw) keeps one error text for the whole process: hid_init, hid_enumerate and
    hid_open_path free it and put another in its place, with no lock, and hid_error (NULL) hands
    out that very pointer. The hub's thread, every link's control thread and the message thread
    enumerate and open at any time, so those calls take turns under one lock for the process (see
    HidLibraryLock.h: in a plug-in, one for every bundle of ours in the host), an
    open's reason is copied before the lock is let go, and hid_init runs once. Calls on an open
    handle keep to that handle and need none of it.
*/
class SystemHidBackend final : public HidBackend
{
public:
    int init() override
    {
        const std::lock_guard<std::mutex> sl (kx7::hidLibraryLock());

        if (! initialised)
        {
            const auto result = hid_init();
            const auto problem = result != 0 ? fromWide (hid_error (nullptr)) : juce::String();

            const std::lock_guard<std::mutex> pl (problemLock);
            initResult = result;
            initProblem = problem;
            initialised = true;
        }

        return initResult;
    }

    std::vector<HidDeviceInfo> enumerate (juce::uint16 vendorId, juce::uint16 productId) override
    {
        std::vector<HidDeviceInfo> result;
        const std::lock_guard<std::mutex> sl (kx7::hidLibraryLock());
        auto* list = hid_enumerate (vendorId, productId);

        for (auto* info = list; info != nullptr; info = info->next)
            result.push_back ({ juce::String (info->path != nullptr ? info->path : ""),
                                info->vendor_id,
                                info->product_id,
                                fromWide (info->manufacturer_string),
                                fromWide (info->product_string),
                                fromWide (info->serial_number) });

        hid_free_enumeration (list);
        return result;
    }

    HidHandle* openPath (const juce::String& path) override
    {
        const std::lock_guard<std::mutex> sl (kx7::hidLibraryLock());
        auto* device = hid_open_path (path.toRawUTF8());
        lastOpenError = device == nullptr ? fromWide (hid_error (nullptr)) : juce::String();
        return reinterpret_cast<HidHandle*> (device);
    }

    void close (HidHandle* handle) override
    {
        if (handle != nullptr)
            hid_close (device (handle));
    }

    int write (HidHandle* handle, const juce::uint8* data, size_t length) override
    {
        return hid_write (device (handle), data, length);
    }

    int readTimeout (HidHandle* handle, juce::uint8* data, size_t length, int milliseconds) override
    {
        return hid_read_timeout (device (handle), data, length, milliseconds);
    }

    juce::String openError() override
    {
        return lastOpenError;
    }

    // Asked by a window's timer: never behind the library's lock, which a unit that has stopped
    // answering can hold in an enumeration for seconds.
    juce::String libraryProblem() const override
    {
        const std::lock_guard<std::mutex> pl (problemLock);

        if (! initialised || initResult == 0)
            return {};

        return initProblem.isNotEmpty() ? initProblem : juce::String ("The HID library did not start");
    }

private:
    static hid_device* device (HidHandle* handle) { return reinterpret_cast<hid_device*> (handle); }

    // Written once, under the library's lock and problemLock; read under either.
    mutable std::mutex problemLock;
    bool initialised = false;
    int initResult = 0;
    juce::String initProblem;
};
} // namespace

HidBackend& HidBackend::system()
{
    static SystemHidBackend backend;
    return backend;
}
