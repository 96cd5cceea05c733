#include "DeviceManager.h"

#include "ThreadStop.h"

DeviceManager::DeviceManager (juce::ComboBox& selector, HidControlThread& thread)
    : juce::Thread ("Tolvermar Usb Detection Thread"),
      deviceSelector (&selector),
      hidThread (&thread)
{
}

DeviceManager::~DeviceManager()
{
    kx7::stopWithoutKilling (*this);
}

void DeviceManager::run()
{
    while (! threadShouldExit())
    {
        scan();
        wait (periodMs);
    }
}

void DeviceManager::scan()
{
    const juce::ScopedLock sl (scanLock);

    // One listing a pass; the names and the paths opened come from the same one.
    const auto names = hidThread->refreshDeviceNames();

    if (threadShouldExit())
        return;

    // While units are attached and none is open, every pass looks again: the selected one may
    // have failed to open (most often no permission on its device node), or have been closed
    // by an earlier pass after that pass saw it back (a stuck unit closes late).
    const bool unchanged = names == knownDeviceNames && currentDeviceNames == names;
    const bool retryOpen = unchanged && ! hidThread->isOpen() && ! names.isEmpty();

    if (! unchanged || retryOpen)
    {
        currentDeviceNames = names;
        bool newUnitSeen = false;

        for (const auto& name : names)
        {
            if (! knownDeviceNames.contains (name))
            {
                knownDeviceNames.add (name);
                newUnitSeen = true;
            }
        }

        // Opening and closing wait for the control thread, which a stuck unit can hold for
        // seconds, so they happen after the window is let go. The choice is read under the lock,
        // and the unit is opened or closed only if the user has not chosen again since.
        juce::String unitToOpen;
        bool closeGoneUnit = false;
        juce::uint32 chosen = 0;

        {
            // Gives up when this thread is asked to stop, so the editor's destructor never waits on it.
            const juce::MessageManagerLock mml (this);

            if (! mml.lockWasGained())
                return;

            if (newUnitSeen)
            {
                const auto selectedId = deviceSelector->getSelectedId();
                deviceSelector->clear (juce::dontSendNotification);
                deviceSelector->addItem ("None", 1);
                deviceSelector->addItemList (knownDeviceNames, 2);
                deviceSelector->setSelectedId (selectedId, juce::sendNotificationAsync);
            }

            const auto text = deviceSelector->getText();
            chosen = hidThread->currentSelection();

            if (names.contains (text) && ! hidThread->isOpen())
                unitToOpen = text;

            closeGoneUnit = ! updateSelectorColour (names) && hidThread->isOpen();
            colourItems (names);
        }

        if (closeGoneUnit)
            hidThread->closeDevice (chosen);

        if (unitToOpen.isNotEmpty() && hidThread->openDevice (unitToOpen, chosen))
        {
            if (hidThread->isOpen() && onSelectedUnitReopened != nullptr)
                onSelectedUnitReopened();

            // The open's outcome (or its error) shows in the selector.
            const juce::MessageManagerLock mml (this);

            if (mml.lockWasGained())
                updateSelectorColour (names);
        }
    }

    if (hidThread->isOpen())
    {
        hidThread->enqueue ({ firstPeriodicIndex, 1.0f, 0 });
        hidThread->enqueue ({ secondPeriodicIndex, 1.0f, 0 });
    }
}

bool DeviceManager::updateSelectorColour (const juce::StringArray& presentNames)
{
    const auto text = deviceSelector->getText();
    const auto dimmed = textColour.darker (dimAmount);

    if (text == "None" || presentNames.contains (text))
    {
        // Attached but not open: the unit is out of reach, so it looks like an absent one and
        // the tooltip says why.
        const auto openError = hidThread->hidConnection.getOpenError();
        const bool unreachable = text != "None" && ! hidThread->isOpen() && openError.isNotEmpty();

        deviceSelector->setColour (juce::ComboBox::textColourId, unreachable ? dimmed : textColour);
        deviceSelector->setTooltip (unreachable ? openError : juce::String());
        return true;
    }

    deviceSelector->setColour (juce::ComboBox::textColourId, dimmed);
    deviceSelector->setTooltip ({});
    return false;
}

void DeviceManager::colourItems (const juce::StringArray& presentNames)
{
    const auto dimmed = textColour.darker (dimAmount);

    for (juce::PopupMenu::MenuItemIterator it (*deviceSelector->getRootMenu()); it.next();)
    {
        auto& item = it.getItem();

        if (item.itemID <= 1)
            continue;

        item.colour = presentNames.contains (item.text) ? textColour : dimmed;
    }
}
