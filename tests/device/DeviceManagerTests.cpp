#include "DeviceFixture.h"

#include "device/DeviceManager.h"

#include <future>

namespace
{
// The directory, following the unit as the program's does, with the listings it posts to the
// message thread kept in order. Units are chosen through it, as the selector chooses them.
struct Detection : DeviceFixture, DeviceManager::Client
{
    std::unique_ptr<DeviceManager> manager;
    std::vector<DeviceManager::Listing> listings;

    void SetUp() override
    {
        DeviceFixture::SetUp();
        manager = std::make_unique<DeviceManager> (hid(), DeviceManager::ChoosingByItself::asTheWindowOpens, this);
        manager->startFollowing();
    }

    void unitsListed (const DeviceManager::Listing& l) override { listings.push_back (l); }

    /** The user's choice, and the wait for its open to end (opened or refused). */
    void choose (const juce::String& serial)
    {
        hid().refreshDeviceList();
        manager->choose (serial);
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! hid().isOpening(); }));
    }

    /** Chooses the unit and waits until it is open and its state fetched. */
    void openUnit (const juce::String& serial = "A1B2")
    {
        const auto before = fetches;
        choose (serial);
        ASSERT_TRUE (hid().isOpen());
        ASSERT_TRUE (waitForFetch (before)) << "the unit's state was not fetched on opening";
    }

    void TearDown() override
    {
        gated.openAll();
        manager = nullptr;
        DeviceFixture::TearDown();
    }

    /** One pass, and the listings it posted. */
    std::vector<DeviceManager::Listing> pass()
    {
        const auto before = listings.size();
        manager->scan();
        flushMessages();
        return { listings.begin() + (long) before, listings.end() };
    }

    static std::vector<std::pair<std::string, bool>> unitsOf (const DeviceManager::Listing& listing)
    {
        std::vector<std::pair<std::string, bool>> units;

        for (const auto& u : listing.units)
            units.emplace_back (u.serial.toStdString(), u.attached);

        return units;
    }

    using Units = std::vector<std::pair<std::string, bool>>;
};

TEST_F (Detection, TheListingHoldsTheUnitsInTheOrderFirstSeen)
{
    bus.plug ("C3");
    auto posted = pass();
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_EQ (unitsOf (posted[0]), (Units { { "A1B2", true }, { "C3", true } }));
    EXPECT_EQ (posted[0].units[0].displayName, "Quorlan_KX7 A1B2");
    EXPECT_TRUE (posted[0].chosenSerial.isEmpty());
    EXPECT_FALSE (posted[0].chosenOpen);
    EXPECT_TRUE (posted[0].openError.isEmpty());

    // Nothing chosen: two units, nothing opened. A pass that changes nothing posts nothing.
    EXPECT_FALSE (hid().isOpen());
    EXPECT_TRUE (pass().empty());

    // Gone units stay in their place, marked; a new one is appended; one back takes its old place.
    bus.unplug ("A1B2");
    bus.plug ("E5");
    posted = pass();
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_EQ (unitsOf (posted[0]), (Units { { "A1B2", false }, { "C3", true }, { "E5", true } }));

    bus.plug ("A1B2");
    bus.unplug ("C3");
    posted = pass();
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_EQ (unitsOf (posted[0]), (Units { { "A1B2", true }, { "C3", false }, { "E5", true } }));

    // listNow gives the same, on the caller's thread.
    EXPECT_EQ (unitsOf (manager->listNow()), unitsOf (posted[0]));

    // The user's choice shows once it is open.
    openUnit ("E5");
    posted = pass();
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_EQ (posted[0].chosenSerial, "E5");
    EXPECT_TRUE (posted[0].chosenOpen);
    EXPECT_EQ (bus.state ("E5")->openHandles, 1);
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 0);
}

TEST_F (Detection, UnplugClosesAndReplugReopens)
{
    openUnit();
    EXPECT_TRUE (pass().at (0).chosenOpen);

    bus.unplug ("A1B2");
    auto posted = pass();
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (unitsOf (posted[0]), (Units { { "A1B2", false } }));
    EXPECT_EQ (posted[0].chosenSerial, "A1B2");
    EXPECT_FALSE (posted[0].chosenOpen);

    bus.plug ("A1B2");
    const auto before = fetches;
    posted = pass();
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_TRUE (hid().isOpen());
    EXPECT_TRUE (posted[0].chosenOpen);
    EXPECT_EQ (unitsOf (posted[0]), (Units { { "A1B2", true } }));

    // The reopened unit's state is taken over, and it is the one that takes the messages.
    EXPECT_TRUE (waitForFetch (before));
    settle();
    bus.clearLog ("A1B2");
    setValue ("gain_lo_left", 1.0f);
    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { 3, 22 } }));
}

TEST_F (Detection, AGoneUnitIsClosedWithoutHoldingTheMessageThreadWhileTheControlThreadIsBusy)
{
    openUnit();
    pass();

    // The control thread is held in a write, as by a unit that stopped answering, when the unit goes.
    gated.writes.shut();
    setValue ("gain_lo_left", 1.0f);
    ASSERT_TRUE (gated.writes.waitForCaller());
    bus.unplug ("A1B2");
    auto scan = std::async (std::launch::async, [this]
                            { manager->scan(); });

    // The pass waits for the close; the message thread answers meanwhile.
    bool answered = false, stillOpen = false;
    juce::MessageManager::callAsync ([&]
                                     {
                                         answered = true;
                                         stillOpen = hid().isOpen(); });
    ASSERT_TRUE (pumpUntil ([&]
                            { return answered; }));
    EXPECT_TRUE (stillOpen) << "the message thread waited for the control thread";

    gated.writes.open();
    scan.wait();
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }));
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! listings.empty() && ! listings.back().units[0].attached; }));
}

TEST_F (Detection, AUnitPluggedBackInBetweenTwoPassesIsLetGoAndOpenedAfreshWithItsQueue)
{
    openUnit();
    pass();

    // Out and back in before the next pass: the pass sees no change, and the old handle is dead.
    bus.unplug ("A1B2");
    bus.plug ("A1B2");
    pass();
    ASSERT_TRUE (hid().isOpen());

    // What is sent now fails on the dead handle; after a few failures in a row the unit is let go.
    // All queued before the first write ends, so that the last is still queued when the unit is let go.
    gated.writes.shut();

    for (int i = 0; i < HidControlThread::failuresBeforeLettingGo; ++i)
        hid().enqueue ({ 40, (float) i, 0 });

    ASSERT_TRUE (gated.writes.waitForCaller());
    hid().enqueue ({ 1, 1.0f, 0 });
    gated.writes.open();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }))
        << "the dead handle was kept";

    // The next pass opens the chosen unit afresh: the message still queued for it goes out then.
    const auto before = fetches;
    auto posted = pass();
    ASSERT_TRUE (hid().isOpen());
    ASSERT_TRUE (waitForFetch (before));
    auto sent = settle();
    EXPECT_NE (std::find (sent.begin(), sent.end(), std::make_pair (1, 1)), sent.end());

    bus.clearLog ("A1B2");
    hid().enqueue ({ 4, 4.0f, 0 });
    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { 4, 4 } }));
    EXPECT_TRUE (listings.back().chosenOpen);
}

TEST_F (Detection, AFewFailedCallsInARowDoNotCloseTheUnit)
{
    openUnit();

    // Fewer failures than it takes to let the unit go, then a call that works.
    bus.clearLog ("A1B2");
    bus.failWrites ("A1B2", HidControlThread::failuresBeforeLettingGo - 1);

    for (int i = 0; i < HidControlThread::failuresBeforeLettingGo; ++i)
        hid().enqueue ({ 40, (float) i, 0 });

    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { 40, HidControlThread::failuresBeforeLettingGo - 1 } }));
    EXPECT_TRUE (hid().isOpen());
}

TEST_F (Detection, NothingChosenAndNothingAttachedListsTheUnitsSeenAsGone)
{
    bus.plug ("B");
    pass();
    bus.unplug ("A1B2");
    bus.unplug ("B");
    auto posted = pass();
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_EQ (unitsOf (posted[0]), (Units { { "A1B2", false }, { "B", false } }));
    EXPECT_TRUE (posted[0].chosenSerial.isEmpty());
    EXPECT_FALSE (posted[0].chosenOpen);
    EXPECT_TRUE (posted[0].openError.isEmpty());
    EXPECT_EQ (backend.openCount.load(), 0);
}

TEST_F (Detection, AUnitThatCannotBeOpenedSaysWhyAndIsTriedAgainEachPass)
{
    bus.unplug ("A1B2");
    // Listed at a node the unit's lock can be taken on, which the library then refuses to open.
    ScratchFolder nodes;
    const auto denied = nodes.folder.getChildFile ("hidraw-denied");
    ASSERT_TRUE (denied.create().wasOk());
    backend.extraEntries.push_back ({ denied.getFullPathName(), tolvermarVendorId, 0x0701, "", "Quorlan_KX7", "LOCKED" });
    choose ("LOCKED");
    EXPECT_FALSE (hid().isOpen());

    auto posted = pass();
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_EQ (posted[0].chosenSerial, "LOCKED");
    EXPECT_FALSE (posted[0].chosenOpen);
    EXPECT_TRUE (posted[0].openError.isNotEmpty());
    EXPECT_EQ (unitsOf (posted[0]), (Units { { "LOCKED", true } }));

    const auto opens = backend.openCount.load();
    pass();
    EXPECT_GT (backend.openCount.load(), opens);

    // Access granted: the unit is now reachable at that path.
    backend.extraEntries.clear();
    bus.plug ("LOCKED");
    posted = pass();
    EXPECT_TRUE (hid().isOpen());
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_TRUE (posted[0].chosenOpen);
    EXPECT_TRUE (posted[0].openError.isEmpty());
}

TEST_F (Detection, AUnitIsOpenedOnceWhenAChoiceAndAPassRace)
{
    // The open the user asked for is on its way (held in the system's open) when a pass comes.
    gated.opens.shut();
    hid().refreshDeviceList();
    manager->choose ("A1B2");
    ASSERT_TRUE (gated.opens.waitForCaller());

    auto scan = std::async (std::launch::async, [this]
                            { manager->scan(); });
    ASSERT_EQ (scan.wait_for (std::chrono::seconds (5)), std::future_status::ready) << "the pass waited for the pending open";
    gated.opens.open();
    scan.wait();

    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));
    pass();
    settle();
    EXPECT_EQ (backend.openCount.load(), 1) << "the unit was opened twice";
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 1);
}

TEST_F (Detection, ASetRightAfterChoosingWaitsForTheOpenOnItsWay)
{
    gated.opens.shut();
    hid().refreshDeviceList();
    manager->choose ("A1B2");
    ASSERT_TRUE (gated.opens.waitForCaller());

    // The open is under way in the system: a change now is for this unit, not dropped.
    setValue ("gain_lo_left", 1.0f);
    gated.opens.open();
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));
    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { 3, 22 } }));
}

TEST_F (Detection, TheThreadSendsThePeriodicMessagesWhileAUnitIsOpen)
{
    openUnit();
    bus.clearLog ("A1B2");
    manager->startThread();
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
    EXPECT_FALSE (listings.empty());

    // Stopping while a pass may be posting does not hang.
    manager = nullptr;
}

TEST_F (Detection, NoPeriodicMessagesWithoutAnOpenUnit)
{
    pass();
    choose ({});
    pass();
    openUnit();
    choose ({});
    bus.clearLog ("A1B2");
    pass();
    pass();
    EXPECT_TRUE (log().empty());
    EXPECT_FALSE (hid().isOpen());
}
} // namespace

// The one rule for choosing a unit without the user, as each face constructs it: the program takes
// the one unit attached when its window opens (the listing it opens with, not a pass before it)
// and no later one; a plug-in instance takes the one attached unit at any pass until a choice is
// made; a choice of none is a choice.
TEST_F (Detection, AUnitIsChosenByItselfOnlyAsTheFaceSays)
{
    using Choosing = DeviceManager::ChoosingByItself;

    struct Case
    {
        const char* name;
        Choosing choosing;
        bool unitAtFirstListing;
        bool userChoseNone;
        const char* chosenAfterAUnitIsPluggedIn;
    };

    for (const auto& c : { Case { "program, one unit at start", Choosing::asTheWindowOpens, true, false, "A1B2" },
                           Case { "program, no unit at start", Choosing::asTheWindowOpens, false, false, "" },
                           Case { "plug-in, one unit at start", Choosing::untilChosen, true, false, "A1B2" },
                           Case { "plug-in, no unit at start", Choosing::untilChosen, false, false, "A1B2" },
                           Case { "plug-in, the user chose none", Choosing::untilChosen, false, true, "" } })
    {
        if (! c.unitAtFirstListing)
            bus.unplug ("A1B2");

        DeviceManager directory (hid(), c.choosing);
        directory.startFollowing();
        directory.scan();

        if (c.choosing == Choosing::asTheWindowOpens)
        {
            EXPECT_EQ (directory.getChoice(), "") << c.name << ": chosen by a pass before the window opened";
        }

        directory.listNow();

        if (c.userChoseNone)
            directory.choose ({});

        if (! c.unitAtFirstListing)
        {
            bus.plug ("A1B2");
            directory.scan();
            directory.scan();
        }

        EXPECT_EQ (directory.getChoice(), c.chosenAfterAUnitIsPluggedIn) << c.name;
        EXPECT_EQ (directory.listNow().chosenSerial, c.chosenAfterAUnitIsPluggedIn) << c.name;

        directory.choose ({});
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! hid().isOpen() && ! hid().isOpening(); }))
            << c.name;
    }
}
