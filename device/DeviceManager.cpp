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

DeviceManager::DeviceManager (HidControlThread& unitLink, ChoosingByItself choosingByItself, Client* listingClient)
    : juce::Thread ("Tolvermar Usb Detection Thread"),
      link (unitLink),
      choosing (choosingByItself),
      client (listingClient)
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

//==============================================================================
void DeviceManager::startFollowing()
{
    const std::lock_guard<std::mutex> cl (choiceLock);
    following = true;
    aim();
}

void DeviceManager::stopFollowing()
{
    {
        const std::lock_guard<std::mutex> cl (choiceLock);
        following = false; // from now on a pass leaves the link alone
    }

    // The program's own passes end here; a pass someone else runs returns at once from now on.
    kx7::stopWithoutKilling (*this);
}

void DeviceManager::choose (const juce::String& serial)
{
    const std::lock_guard<std::mutex> cl (choiceLock);
    chosen = serial;
    choosesByItself = false;
    aim();
}

void DeviceManager::restoreChoice (const juce::String& serial)
{
    const std::lock_guard<std::mutex> cl (choiceLock);
    chosen = serial;
    choosesByItself = serial.isEmpty();
}

juce::String DeviceManager::getChoice() const
{
    const std::lock_guard<std::mutex> cl (choiceLock);
    return chosen;
}

void DeviceManager::chooseByItself (const std::vector<DeviceEntry>& entries, bool shown)
{
    // The program chooses in the listing its window opens with, never in a pass before or after.
    if (choosing == ChoosingByItself::asTheWindowOpens && ! shown)
        return;

    if (chosen.isEmpty() && choosesByItself)
    {
        juce::StringArray serials;

        for (const auto& entry : entries)
            serials.addIfNotAlreadyThere (entry.serialNumber);

        if (serials.size() == 1)
            chosen = serials[0];
    }

    if (choosing == ChoosingByItself::asTheWindowOpens)
        choosesByItself = false;
}

bool DeviceManager::follow (const std::vector<DeviceEntry>& entries, bool shown)
{
    const std::lock_guard<std::mutex> cl (choiceLock);
    chooseByItself (entries, shown);
    aim();
    return following;
}

void DeviceManager::aim()
{
    if (! following)
        return;

    // A link already on the chosen unit asks the unit's lock itself at each open.
    if (chosen.isNotEmpty() && link.getChosenSerial() == chosen)
    {
        heldByAnotherLink = false;
        return;
    }

    // The link is turned to the chosen unit once a listing has shown it attached, and only if no
    // other link in this process holds its lock: that lock would refuse every open, and the link
    // need not start its threads to hear so. The lock says when it is let go.
    const auto entries = link.getDeviceList();
    const auto entry = std::find_if (entries.begin(), entries.end(), [this] (const DeviceEntry& e)
                                     { return chosen.isNotEmpty() && e.serialNumber == chosen; });
    const bool listed = entry != entries.end();
    heldByAnotherLink = listed && kx7::UnitLock::isHeldHere (entry->path, &link);

    if (listed && ! heldByAnotherLink.load())
    {
        link.start();
        link.chooseUnit (chosen);
        aimedAt = chosen;
        return;
    }

    // Nothing is sent to a unit other than the one chosen: what was on its way goes with it. Only
    // a unit this directory turned the link to is turned away from.
    if (aimedAt.isNotEmpty() && link.isStarted() && link.getChosenSerial() == aimedAt)
        link.chooseNone();

    aimedAt = {};
}

juce::String DeviceManager::whyNotOpen() const
{
    const std::lock_guard<std::mutex> cl (choiceLock);
    return whyChosenIsNotOpen();
}

juce::String DeviceManager::whyChosenIsNotOpen() const
{
    if (heldByAnotherLink.load())
        return kx7::UnitLock::describe (kx7::UnitLock::Outcome::heldByAnotherInstance);

    return link.getChosenSerial() == chosen ? link.getOpenError() : juce::String();
}

//==============================================================================
DeviceManager::Listing DeviceManager::record (const std::vector<DeviceEntry>& entries)
{
    for (auto& unit : seen)
        unit.attached = false;

    for (const auto& entry : entries)
    {
        auto it = std::find_if (seen.begin(), seen.end(), [&] (const Unit& u)
                                { return u.serial == entry.serialNumber; });

        if (it == seen.end())
            it = seen.insert (seen.end(), { entry.serialNumber, HidConnection::displayName (entry.serialNumber), false });

        it->attached = true;
    }

    Listing listing;
    listing.number = ++listings;
    listing.units = seen;

    const std::lock_guard<std::mutex> cl (choiceLock);

    // A session's unit may not have been seen since the host started: it is still the chosen
    // one, listed as not attached rather than left out (which reads as "None").
    listing.chosenSerial = chosen;

    const auto listed = std::any_of (listing.units.begin(), listing.units.end(), [this] (const Unit& unit)
                                     { return unit.serial == chosen; });

    if (chosen.isNotEmpty() && ! listed)
        listing.units.push_back ({ chosen, HidConnection::displayName (chosen), false });

    // Open means open for this choice; a link not (yet) on it is not.
    listing.chosenOpen = following && link.isOpen() && link.getChosenSerial() == chosen;

    if (! listing.chosenOpen)
        listing.openError = whyChosenIsNotOpen();

    return listing;
}

DeviceManager::Listing DeviceManager::listNow()
{
    const std::lock_guard<std::mutex> sl (scanLock);
    const auto entries = link.refreshDeviceList();
    follow (entries, true);
    return record (entries);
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

    // The choice first (one attached unit may be chosen by itself), then the cable.
    const auto isFollowing = follow (entries, false);

    const auto target = link.getChosenSerial();
    const auto selection = link.currentSelection();
    const bool attached = std::any_of (entries.begin(), entries.end(), [&] (const DeviceEntry& e)
                                       { return e.serialNumber == target; });

    // The chosen unit follows the cable: closed when it has gone, opened again (each pass, while
    // it stays closed) when it is there. An open already on its way is not asked for twice. A
    // choice the user made meanwhile wins over both. A unit whose lock another holder has is
    // tried again each pass, and at once when a holder in this process lets go of it.
    if (isFollowing && target.isNotEmpty())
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
                                 if (client != nullptr)
                                     client->unitsListed (listing); });
    }

    if (link.isOpen())
    {
        link.send (firstPeriodicIndex, 1);
        link.send (secondPeriodicIndex, 1);
    }
}
