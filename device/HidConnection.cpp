#include "HidConnection.h"

HidConnection::HidConnection (HidBackend& backendToUse, juce::uint16 vendorIdToUse)
    : vendorId (vendorIdToUse),
      backend (backendToUse)
{
    backend.init();
}

HidConnection::~HidConnection()
{
    close();
}

std::vector<DeviceEntry> HidConnection::enumerateDevices()
{
    std::vector<DeviceEntry> entries;

    for (const auto& info : backend.enumerate (vendorId, 0))
    {
        // The library lists a device once per top-level usage; it is still one unit.
        const auto samePath = [&info] (const DeviceEntry& e)
        { return e.path == info.path; };

        if (info.path.isNotEmpty() && std::any_of (entries.begin(), entries.end(), samePath))
            continue;

        entries.push_back ({ info.manufacturer, info.product, info.serialNumber, info.vendorId, info.productId, info.path });
    }

    return entries;
}

juce::String HidConnection::displayName (const juce::String& product, const juce::String& serialNumber)
{
    return product + " " + serialNumber;
}

juce::StringArray HidConnection::getDeviceNames()
{
    juce::StringArray names;

    for (const auto& entry : enumerateDevices())
        names.add (displayName (productName, entry.serialNumber));

    return names;
}

HidHandle* HidConnection::currentHandle() const
{
    const juce::ScopedLock sl (handleLock);
    return deviceHandle;
}

bool HidConnection::isOpen() const
{
    return currentHandle() != nullptr;
}

juce::String HidConnection::getOpenError() const
{
    const juce::ScopedLock sl (handleLock);
    return openError;
}

bool HidConnection::open (const juce::String& path)
{
    const IoTurn turn (*this);
    const juce::ScopedLock sl (handleLock);

    if (deviceHandle != nullptr)
    {
        backend.close (deviceHandle);
        deviceHandle = nullptr;
    }

    deviceHandle = backend.openPath (path);

    if (deviceHandle == nullptr)
    {
        openError = backend.openError();

        if (openError.isEmpty())
            openError = "The unit could not be opened.";

        return false;
    }

    openError = {};
    return true;
}

void HidConnection::close()
{
    const IoTurn turn (*this);
    const juce::ScopedLock sl (handleLock);

    if (deviceHandle != nullptr)
        backend.close (deviceHandle);

    deviceHandle = nullptr;
    openError = {};
}

bool HidConnection::writeReport (const juce::uint8* data, size_t length)
{
    const IoTurn turn (*this);
    auto* handle = currentHandle();

    return handle != nullptr && backend.write (handle, data, length) >= 0;
}

std::vector<juce::uint8> HidConnection::readReport()
{
    bool failed = false;
    return readReport (failed);
}

std::vector<juce::uint8> HidConnection::readReport (bool& failed)
{
    const IoTurn turn (*this);
    return readLocked (failed);
}

std::vector<juce::uint8> HidConnection::writeThenRead (const juce::uint8* data, size_t length)
{
    const IoTurn turn (*this);
    auto* handle = currentHandle();

    if (handle == nullptr)
        return {};

    backend.write (handle, data, length);

    bool failed = false;
    return readLocked (failed);
}

std::vector<juce::uint8> HidConnection::readLocked (bool& failed)
{
    failed = false;
    auto* handle = currentHandle();

    if (handle == nullptr)
        return {};

    juce::uint8 buffer[reportSize] = {};
    const auto length = backend.readTimeout (handle, buffer, sizeof (buffer), readTimeoutMs);

    if (length < 0)
        failed = true;

    if (length <= 0)
        return {};

    // A report shorter than its layout would be read past its end; drop it.
    if (buffer[0] == 0x01)
    {
        if (length < reportSize)
            return {};

        return { buffer + 1, buffer + reportSize };
    }

    if (length < 3)
        return {};

    return { buffer[1], buffer[2] };
}
