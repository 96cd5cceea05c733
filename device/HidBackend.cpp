#include "HidBackend.h"

#include "UnitLock.h"

#include <hidapi/hidapi.h>

namespace
{
juce::String fromWide (const wchar_t* text)
{
    return text != nullptr ? juce::String (text) : juce::String();
}

class SystemHidBackend final : public HidBackend
{
public:
    int init() override { return hid_init(); }

    std::vector<HidDeviceInfo> enumerate (juce::uint16 vendorId, juce::uint16 productId) override
    {
        std::vector<HidDeviceInfo> result;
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
        return reinterpret_cast<HidHandle*> (hid_open_path (path.toRawUTF8()));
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
        return fromWide (hid_error (nullptr));
    }

private:
    static hid_device* device (HidHandle* handle) { return reinterpret_cast<hid_device*> (handle); }
};
} // namespace

HidBackend& HidBackend::system()
{
    static SystemHidBackend backend;
    return backend;
}

juce::File HidBackend::lockFolder()
{
    return kx7::UnitLock::defaultFolder();
}
