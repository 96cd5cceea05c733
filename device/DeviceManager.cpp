#include "DeviceManager.h"

#include "ThreadStop.h"

bool DeviceManager::Listing::operator== (const Listing& other) const
{
    if (units.size() != other.units.size() || chosenSerial != other.chosenSerial || chosenOpen != other.chosenOpen
        || openError != other.openError)
        return false;

    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].serial != other.units[i].serial || units[i].attached != other.units[i].attached)
            return false;

    return true;
}

DeviceManager::DeviceManager (HidControlThread& unitLink)
    : juce::Thread ("Tolvermar Usb Detection Thread"),
      link (unitLink)
{
}

DeviceManager::~DeviceManager()
{
    kx7::stopWithoutKilling (*this);
    callbacks.close();
}

void DeviceManager::run()
{
    while (! threadShouldExit())
    {
        scan();
        wait (periodMs);
    }
}

DeviceManager::Listing DeviceManager::record (const std::vector<DeviceEntry>& entries)
{
    for (auto& unit : seen)
        unit.attached = false;

    for (const auto& entry : entries)
    {
        auto it = std::find_if (seen.begin(), seen.end(), [&] (const Unit& u)
                                { return u.serial == entry.serialNumber; });

        if (it == seen.end())
            it = seen.insert (seen.end(), { entry.serialNumber, HidConnection::displayName ("Quorlan_KX7", entry.serialNumber), false });

        it->attached = true;
    }

    Listing listing;
    listing.units = seen;
    listing.chosenSerial = link.getChosenSerial();
    listing.chosenOpen = link.isOpen();
    listing.openError = listing.chosenOpen ? juce::String() : link.getOpenError();

    if (amendListing != nullptr)
        amendListing (listing);

    return listing;
}

DeviceManager::Listing DeviceManager::listNow()
{
    const std::lock_guard<std::mutex> sl (scanLock);
    return record (link.refreshDeviceList());
}

void DeviceManager::scan (const std::vector<DeviceEntry>* listed)
{
    const std::lock_guard<std::mutex> sl (scanLock);

    // One listing a pass; the units opened come from the same one.
    if (listed != nullptr)
        link.takeDeviceList (*listed);

    const auto entries = listed != nullptr ? *listed : link.refreshDeviceList();

    if (threadShouldExit())
        return;

    if (beforeFollowing != nullptr)
        beforeFollowing (entries);

    const auto chosen = link.getChosenSerial();
    const auto selection = link.currentSelection();
    const bool attached = std::any_of (entries.begin(), entries.end(), [&] (const DeviceEntry& e)
                                       { return e.serialNumber == chosen; });

    // The chosen unit follows the cable: closed when it has gone, opened again (each pass, while
    // it stays closed) when it is there. An open already on its way is not asked for twice. A
    // choice the user made meanwhile wins over both.
    if (chosen.isNotEmpty())
    {
        if (! attached && link.isOpen())
            link.closeChosen (selection);
        else if (attached && ! link.isOpen() && ! link.isOpening())
            link.openChosen (selection);
    }

    auto listing = record (entries);

    if (! posted || listing != lastPosted)
    {
        posted = true;
        lastPosted = listing;

        callbacks.callAsync ([this, listing]
                             {
                                 if (onListing != nullptr)
                                     onListing (listing); });
    }

    if (link.isOpen())
    {
        link.enqueue ({ firstPeriodicIndex, 1.0f, 0 });
        link.enqueue ({ secondPeriodicIndex, 1.0f, 0 });
    }
}
