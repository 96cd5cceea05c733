#include "DeviceFixture.h"

#include "device/DeviceManager.h"

#include <future>

namespace
{
const juce::Colour white { 0xffffffff };
const juce::Colour dimmed { 0xff9f9f9f };

// The device selector as the editor sets it up, with its handler opening the chosen unit.
struct Detection : DeviceFixture
{
    juce::ComboBox selector;
    std::unique_ptr<DeviceManager> manager;

    void SetUp() override
    {
        DeviceFixture::SetUp();
        selector.onChange = [this]
        {
            if (selector.getSelectedId() == 1)
                hid().closeDevice();
            else
                hid().openDevice (selector.getText());
        };
    }

    void TearDown() override
    {
        manager = nullptr;
        DeviceFixture::TearDown();
    }

    void setUpLikeTheEditor (bool startThread)
    {
        manager = std::make_unique<DeviceManager> (selector, hid());
        selector.clear (juce::dontSendNotification);
        selector.addItem ("None", 1);
        manager->knownDeviceNames = hid().refreshDeviceNames();
        selector.addItemList (manager->knownDeviceNames, 2);
        selector.setSelectedId (selector.getNumItems() == 2 ? 2 : 1, juce::sendNotificationAsync);

        if (startThread)
            manager->startThread();
    }

    juce::Colour textColour() { return selector.findColour (juce::ComboBox::textColourId); }

    juce::StringArray itemTexts()
    {
        juce::StringArray texts;

        for (int i = 0; i < selector.getNumItems(); ++i)
            texts.add (selector.getItemText (i));

        return texts;
    }

    std::optional<juce::Colour> itemColour (const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator it (*selector.getRootMenu()); it.next();)
            if (it.getItem().text == text)
                return it.getItem().colour;

        return std::nullopt;
    }
};

TEST_F (Detection, OneAttachedUnitIsSelectedAndOpened)
{
    setUpLikeTheEditor (false);
    EXPECT_EQ (itemTexts(), juce::StringArray ("None", "Quorlan_KX7 A1B2"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));
    EXPECT_EQ (selector.getText(), "Quorlan_KX7 A1B2");
}

TEST_F (Detection, TwoAttachedUnitsSelectNoneAndOpenNothing)
{
    bus.plug ("B");
    setUpLikeTheEditor (false);
    flushMessages();
    EXPECT_EQ (selector.getSelectedId(), 1);
    EXPECT_FALSE (hid().isOpen());
    manager->scan();
    EXPECT_EQ (textColour(), white);
}

TEST_F (Detection, UnplugDimsAndClosesAndReplugRestoresAndReopens)
{
    setUpLikeTheEditor (false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));
    manager->scan();
    EXPECT_EQ (textColour(), white);

    bus.unplug ("A1B2");
    manager->scan();
    EXPECT_EQ (textColour(), dimmed);
    EXPECT_EQ (textColour().getARGB(), 0xff9f9f9fu);
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (selector.getText(), "Quorlan_KX7 A1B2");
    EXPECT_EQ (itemColour ("Quorlan_KX7 A1B2"), dimmed);

    bus.plug ("A1B2");
    manager->scan();
    EXPECT_EQ (textColour(), white);
    EXPECT_TRUE (hid().isOpen());
    EXPECT_EQ (itemColour ("Quorlan_KX7 A1B2"), white);

    // And the reopened unit is the one that takes the messages.
    bus.clearLog ("A1B2");
    hid().enqueue ({ 4, 4.0f, 0 });
    EXPECT_TRUE (waitForReceived (1));
}

TEST_F (Detection, AGoneUnitIsClosedWithoutHoldingTheWindowWhileTheControlThreadIsBusy)
{
    setUpLikeTheEditor (false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));
    manager->scan();

    // The control thread is held, as by a unit that stopped answering, when the unit goes.
    hid().enqueue ({ 1, 1.0f, 900 });
    ASSERT_TRUE (waitForReceived (1));
    bus.unplug ("A1B2");
    auto pass = std::async (std::launch::async, [this]
                            { manager->scan(); });

    // The pass dims the selector under the window's lock, then waits for the close without it:
    // the window answers while the unit is still open.
    ASSERT_TRUE (pumpUntil ([&]
                            { return textColour() == dimmed; }));
    bool answered = false, stillOpen = false;
    juce::MessageManager::callAsync ([&]
                                     {
                                         answered = true;
                                         stillOpen = hid().isOpen(); });
    ASSERT_TRUE (pumpUntil ([&]
                            { return answered; }));
    EXPECT_TRUE (stillOpen) << "the window waited for the control thread";

    pass.wait();
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }));
}

TEST_F (Detection, AUnitPluggedBackInBetweenTwoPassesIsOpenedAfresh)
{
    setUpLikeTheEditor (false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));
    manager->scan();

    // Out and back in before the next pass: the pass sees no change, and the old handle is dead.
    bus.unplug ("A1B2");
    bus.plug ("A1B2");
    manager->scan();

    // What is sent now fails on the dead handle; after a few failures in a row the unit is let go.
    for (int i = 0; i < HidControlThread::failuresBeforeLettingGo; ++i)
        hid().enqueue ({ 1, 1.0f, 0 });

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }))
        << "the dead handle was kept";

    // The next pass opens the selected unit afresh (the messages still queued for it go out
    // then), and what is sent reaches it.
    manager->scan();
    ASSERT_TRUE (hid().isOpen());
    settle();
    bus.clearLog ("A1B2");
    hid().enqueue ({ 4, 4.0f, 0 });
    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { 4, 4 } }));
    EXPECT_EQ (textColour(), white);
}

TEST_F (Detection, AFewFailedCallsInARowDoNotCloseTheUnit)
{
    setUpLikeTheEditor (false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));

    // Fewer failures than it takes to let the unit go, then a call that works.
    bus.failWrites ("A1B2", HidControlThread::failuresBeforeLettingGo - 1);

    for (int i = 0; i < HidControlThread::failuresBeforeLettingGo; ++i)
        hid().enqueue ({ 1, (float) i, 0 });

    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { 1, HidControlThread::failuresBeforeLettingGo - 1 } }));
    EXPECT_TRUE (hid().isOpen());
}

TEST_F (Detection, ASecondUnitIsAppendedAndTheSelectionKept)
{
    setUpLikeTheEditor (false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));

    bus.plug ("C3");
    manager->scan();
    EXPECT_EQ (itemTexts(), juce::StringArray ("None", "Quorlan_KX7 A1B2", "Quorlan_KX7 C3"));
    EXPECT_EQ (selector.getSelectedId(), 2);
    flushMessages();
    EXPECT_TRUE (hid().isOpen());
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 1);
    EXPECT_EQ (bus.state ("C3")->openHandles, 0);
}

TEST_F (Detection, NoneKeepsTheNormalColourWithNothingAttached)
{
    bus.plug ("B");
    setUpLikeTheEditor (false);
    flushMessages();
    bus.unplug ("A1B2");
    bus.unplug ("B");
    manager->scan();
    EXPECT_EQ (selector.getText(), "None");
    EXPECT_EQ (textColour(), white);
    EXPECT_EQ (itemColour ("Quorlan_KX7 A1B2"), dimmed);
    EXPECT_EQ (itemColour ("Quorlan_KX7 B"), dimmed);
    EXPECT_EQ (itemColour ("None"), juce::Colour());
}

TEST_F (Detection, AUnitThatCannotBeOpenedLooksAbsentSaysWhyAndIsTriedAgain)
{
    bus.unplug ("A1B2");
    backend.extraEntries.push_back ({ "/dev/hidraw-denied", tolvermarVendorId, 0x0701, "", "Quorlan_KX7", "LOCKED" });
    setUpLikeTheEditor (false);
    flushMessages();
    EXPECT_FALSE (hid().isOpen());

    manager->scan();
    EXPECT_EQ (textColour(), dimmed);
    EXPECT_TRUE (selector.getTooltip().isNotEmpty());

    const auto opens = backend.openCount.load();
    manager->scan();
    EXPECT_GT (backend.openCount.load(), opens);

    // Access granted: the unit is now reachable at that path.
    backend.extraEntries.clear();
    bus.plug ("LOCKED");
    hid().refreshDeviceList();
    backend.extraEntries.clear();
    manager->scan();
    EXPECT_TRUE (hid().isOpen());
    EXPECT_EQ (textColour(), white);
    EXPECT_TRUE (selector.getTooltip().isEmpty());
}

TEST_F (Detection, TheThreadSendsThePeriodicMessagesWhileAUnitIsOpen)
{
    setUpLikeTheEditor (true);
    ASSERT_TRUE (pumpUntil ([&]
                            { return received().size() >= 4; },
                            10000));

    const auto sent = received();
    EXPECT_EQ (sent[0], std::make_pair (38, 1));
    EXPECT_EQ (sent[1], std::make_pair (40, 1));
    EXPECT_EQ (sent[2], std::make_pair (38, 1));
    EXPECT_EQ (sent[3], std::make_pair (40, 1));

    const auto entries = log();
    EXPECT_GE (entries[2].timeUs - entries[0].timeUs, 1900 * 1000);

    // Stopping while a pass may be waiting for the message-manager lock does not hang.
    manager = nullptr;
}
} // namespace
