/*
 * Checks how units are listed, chosen, opened and closed, how raw input reports are parsed, and
 * that asking about the library does not wait for its lock. The connection tests take the
 * fixture's simulated bus, plug units in or out, drive the control thread, and then compare its
 * answers with the bus's own count of open handles and log of writes. A unit has to be in the
 * refreshed list before it can be opened by serial number. The parser tests need no unit, and the
 * last test holds the library's real mutex while another thread asks.
 */
#include "DeviceFixture.h"

#include "device/HidLibraryLock.h"

#include <future>

namespace
{
using HidConnectionTest = DeviceFixture;

// Keeps the order and any duplicates, so a comparison with the result also checks how the units
// are sorted and that none is listed twice.
juce::StringArray serials (const std::vector<DeviceEntry>& entries)
{
    juce::StringArray result;

    for (const auto& e : entries)
        result.add (e.serialNumber);

    return result;
}

TEST_F (HidConnectionTest, UnitsAreListedByProductAndSerialNumber)
{
    HidConnection connection (backend);
    EXPECT_EQ (connection.getDeviceNames(), juce::StringArray ("Quorlan_KX7 A1B2"));

    bus.plug ("ZZ9");
    EXPECT_EQ (connection.getDeviceNames(), juce::StringArray ("Quorlan_KX7 A1B2", "Quorlan_KX7 ZZ9"));
    EXPECT_EQ (serials (hid().refreshDeviceList()), juce::StringArray ("A1B2", "ZZ9"));
    EXPECT_EQ (serials (hid().getDeviceList()), juce::StringArray ("A1B2", "ZZ9"));

    bus.unplug ("A1B2");
    bus.unplug ("ZZ9");
    EXPECT_TRUE (connection.getDeviceNames().isEmpty());
    EXPECT_TRUE (connection.enumerateDevices().empty());
    EXPECT_TRUE (hid().refreshDeviceList().empty());
}

TEST_F (HidConnectionTest, AUnitListedOncePerUsageIsOneUnit)
{
    HidConnection connection (backend);
    const auto entries = connection.enumerateDevices();
    ASSERT_EQ (entries.size(), 1u);

    // Same path, ids and serial number but no product name: the two entries must still merge
    // although their names differ.
    auto twin = HidDeviceInfo { entries[0].path, entries[0].vendorId, entries[0].productId, "", "", entries[0].serialNumber };
    backend.extraEntries.push_back (twin);

    EXPECT_EQ (connection.enumerateDevices().size(), 1u);
    EXPECT_EQ (connection.getDeviceNames().size(), 1);
    EXPECT_EQ (hid().refreshDeviceList().size(), 1u);
}

TEST_F (HidConnectionTest, TwoIdenticalUnitsEachControlTheOneChosen)
{
    bus.plug ("SECOND");

    // SECOND comes twice, so that going back to a unit used before is covered as well as the first
    // switch.
    for (const std::string serial : { "SECOND", "A1B2", "SECOND" })
    {
        openUnit (serial);
        bus.clearLog ("A1B2");
        bus.clearLog ("SECOND");

        // One change goes through the message queue and one through a parameter. Steps are half a
        // unit from -10, so 1.0 is sent as (1 + 10) / 0.5 = 22 on index 4.
        hid().enqueue ({ 3, 33.0f, 0 });
        setValue ("gain_mid_left", 1.0f);
        ASSERT_TRUE (waitForReceived (2, serial));

        const auto other = serial == "A1B2" ? "SECOND" : "A1B2";
        auto sent = received (serial);
        // A set step may overtake a queued message, so the order of arrival is not fixed; sorting
        // leaves just the contents to compare.
        std::sort (sent.begin(), sent.end());
        EXPECT_EQ (sent, (std::vector<std::pair<int, int>> { { 3, 33 }, { 4, 22 } })) << serial;
        EXPECT_TRUE (log (other).empty()) << "opening " << serial << " reached " << other;
        // Puts the unit back to step 20. Otherwise the state fetched when SECOND is opened again
        // would already hold 1.0, and setting it would change nothing. Settling lets the write go
        // out before the next choice drops what is pending.
        setValue ("gain_mid_left", 0.0f);
        settle (serial);
    }
}

TEST_F (HidConnectionTest, AUnitChosenWhileNotAttachedClosesTheOpenOneAndIsOpenedWhenItComes)
{
    openUnit();
    const auto opens = backend.openCount.load();

    EXPECT_FALSE (hid().openUnit ("NOPE"));
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (hid().getChosenSerial(), "NOPE");
    EXPECT_EQ (backend.openCount.load(), opens) << "an open was tried for a unit that is not attached";
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 0);

    // Nothing is sent while it is away, and the program opens it once it is there.
    hid().enqueue ({ 1, 1.0f, 0 });
    EXPECT_EQ (hid().getQueueSize(), 0u);
    bus.plug ("NOPE");
    hid().refreshDeviceList();
    // The failed open kept NOPE as the choice, so the selection taken here still names it; one
    // taken before a newer choice would be refused.
    ASSERT_TRUE (hid().openChosen (hid().currentSelection()));
    EXPECT_TRUE (hid().isOpen());
    EXPECT_EQ (bus.state ("NOPE")->openHandles, 1);

    // An empty serial number is no unit.
    EXPECT_FALSE (hid().openUnit (""));
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (bus.state ("NOPE")->openHandles, 0);
}

TEST_F (HidConnectionTest, OpeningAnotherUnitClosesTheFirstAndCloseTwiceIsHarmless)
{
    bus.plug ("B");
    openUnit ("A1B2");
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 1);

    openUnit ("B");
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 0);
    EXPECT_EQ (bus.state ("B")->openHandles, 1);
    EXPECT_EQ (hid().getChosenSerial(), "B");

    hid().closeUnitAndWait();
    // The second call finds no unit open and must still return. Unlike closeChosen, this close
    // also forgets the choice.
    hid().closeUnitAndWait();
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (bus.state ("B")->openHandles, 0);
    EXPECT_TRUE (hid().getChosenSerial().isEmpty());
}

TEST_F (HidConnectionTest, AListedUnitThatCannotBeOpenedReportsWhy)
{
    // Listed at a node the unit's lock can be taken on, which the library then refuses to open.
    ScratchFolder nodes;
    const auto denied = nodes.folder.getChildFile ("hidraw-denied");
    ASSERT_TRUE (denied.create().wasOk());
    backend.extraEntries.push_back ({ denied.getFullPathName(), tolvermarVendorId, 0x0701, "", "Quorlan_KX7", "LOCKED" });
    hid().refreshDeviceList();
    EXPECT_FALSE (hid().openUnit ("LOCKED"));

    EXPECT_FALSE (hid().isOpen());
    EXPECT_FALSE (hid().isOpening());
    EXPECT_TRUE (hid().getOpenError().isNotEmpty());

    // Nothing waits for a unit that could not be opened.
    EXPECT_TRUE (askState().steps.empty());
    hid().setStep (3, 3);
    // The queue size counts set steps as well as messages, so zero shows that the step was
    // dropped, not kept for a later open.
    EXPECT_EQ (hid().getQueueSize(), 0u);

    openUnit();
    EXPECT_TRUE (hid().getOpenError().isEmpty());
}

TEST (WireFormat, ReadsOfBadOrShortReportsGiveNothing)
{
    // Ids 0x03 and 0x05 both mark a change: the index and step follow the id, and bytes after them
    // are ignored. An empty expectation means the report was rejected as too short.
    const struct
    {
        const char* name;
        std::vector<uint8_t> report;
        std::vector<juce::uint8> expected;
    } cases[] = {
        { "change report", { 0x05, 0x03, 0x14 }, { 0x03, 0x14 } },
        { "change report, padded", { 0x03, 0x07, 0x01, 0x99, 0x99 }, { 0x07, 0x01 } },
        { "change report, too short", { 0x03, 0x07 }, {} },
        { "full state, too short", { 0x01, 1, 2, 3 }, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (wire::parseInputReport (c.report.data(), (int) c.report.size()).toBytes(), c.expected) << c.name;
}

TEST (WireFormat, AReportsKindIsItsOwnNotItsSize)
{
    std::vector<juce::uint8> fullState (wire::inputReportSize, 0);
    fullState[0] = wire::fullStateReportId;
    fullState[1] = 40;
    // The id takes byte 0, so step n sits at byte n + 1: byte 37 is the last parameter, index 36.
    fullState[37] = 7;

    const auto state = wire::parseInputReport (fullState.data(), (int) fullState.size());
    EXPECT_EQ (state.kind, wire::InputReport::Kind::fullState);
    EXPECT_EQ (state.steps[0], 40);
    EXPECT_EQ (state.steps[36], 7);

    const juce::uint8 change[] = { 0x03, 3, 20 };
    const auto changed = wire::parseInputReport (change, 3);
    EXPECT_EQ (changed.kind, wire::InputReport::Kind::change);
    EXPECT_EQ (changed.index, 3);
    EXPECT_EQ (changed.rawStep, 20);

    // The length is a read's result: 0 means nothing arrived, which is no error, while a negative
    // one marks the read as failed.
    EXPECT_EQ (wire::parseInputReport (change, 0).kind, wire::InputReport::Kind::none);
    EXPECT_FALSE (wire::parseInputReport (change, 0).failed);
    EXPECT_TRUE (wire::parseInputReport (change, -1).failed);
}

} // namespace

namespace
{
// A window asks whether the library works on a timer; an enumeration held by a unit that has
// stopped answering keeps the library's lock for seconds, and must not hold the window with it.
TEST (SystemBackend, SaysWhetherTheLibraryWorksWhileTheLibraryIsBusy)
{
    std::unique_lock<std::mutex> busy (kx7::hidLibraryLock());
    // Asked on another thread, because this one holds the mutex and would block itself if the
    // question took it.
    auto asked = std::async (std::launch::async, []
                             { return HidBackend::system().libraryProblem(); });
    const auto answered = asked.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    // Released before the result is collected: if the question did wait for the lock, get() or the
    // future's destructor would otherwise hang instead of letting the test fail.
    busy.unlock();

    EXPECT_TRUE (answered) << "the question waited for the library's lock";
    asked.get();
}
} // namespace
