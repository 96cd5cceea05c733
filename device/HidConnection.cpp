/*
 * Turns backend calls into a link to a single unit, with one device handle as its state. Opening
 * replaces the current handle, and reads and writes depend on that handle being non-null. Listing
 * needs no open unit and leaves the handle alone. The error text is kept separately under its own
 * mutex, so asking for it never waits on device I/O.
 */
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

    // Product ID 0 is hidapi's wildcard, so the vendor ID alone selects the units.
    for (const auto& info : backend.enumerate (vendorId, 0))
    {
        // The library lists a device once per top-level usage; it is still one unit.
        const auto samePath = [&info] (const DeviceEntry& e)
        { return e.path == info.path; };

        // Entries without a path cannot be compared, so each of them is kept.
        if (info.path.isNotEmpty() && std::any_of (entries.begin(), entries.end(), samePath))
            continue;

        entries.push_back ({ info.manufacturer, info.product, info.serialNumber, info.vendorId, info.productId, info.path });
    }

    return entries;
}

juce::String HidConnection::displayName (const juce::String& serialNumber)
{
    return juce::String (productName) + " " + serialNumber;
}

juce::String HidConnection::serialNumberOf (const juce::String& displayName)
{
    juce::StringArray words;
    // Empty tokens count too: "Quorlan_KX7 A12" gives "A12", but a second space between the words
    // gives an empty serial.
    words.addTokens (displayName, " ", "\"");
    return words.size() >= 2 ? words[1] : juce::String();
}

juce::StringArray HidConnection::getDeviceNames()
{
    return namesOf (enumerateDevices());
}

juce::StringArray HidConnection::namesOf (const std::vector<DeviceEntry>& entries) const
{
    juce::StringArray names;

    for (const auto& entry : entries)
        names.add (displayName (entry.serialNumber));

    return names;
}

juce::String HidConnection::getOpenError() const
{
    const std::lock_guard<std::mutex> sl (openErrorLock);
    return openError;
}

void HidConnection::setOpenError (const juce::String& error)
{
    const std::lock_guard<std::mutex> sl (openErrorLock);
    openError = error;
}

bool HidConnection::open (const juce::String& path)
{
    close();
    deviceHandle = backend.openPath (path);

    if (deviceHandle == nullptr)
    {
        // Must be asked on the thread that called openPath, before it opens anything else, since
        // the backend keeps the reason per thread.
        const auto error = backend.openError();
        setOpenError (error.isNotEmpty() ? error : juce::String ("The unit could not be opened."));
        return false;
    }

    setOpenError ({});
    return true;
}

void HidConnection::close()
{
    if (deviceHandle != nullptr)
        backend.close (deviceHandle);

    // Nulling the handle makes a repeated close, as in open or the destructor, skip the backend.
    deviceHandle = nullptr;
    setOpenError ({});
}

bool HidConnection::write (const wire::OutputReport& report)
{
    return deviceHandle != nullptr && backend.write (deviceHandle, report.data(), report.size()) >= 0;
}

wire::InputReport HidConnection::read (int timeoutMs)
{
    if (deviceHandle == nullptr)
        return {};

    juce::uint8 buffer[wire::inputReportSize] = {};
    const auto length = backend.readTimeout (deviceHandle, buffer, sizeof (buffer), timeoutMs);
    // The length goes along unchecked, so 0 (timeout) and -1 (error) reach the parser as well as
    // byte counts.
    return wire::parseInputReport (buffer, length);
}
