#include "DeviceFixture.h"

namespace
{
using HidConnectionTest = DeviceFixture;

TEST_F (HidConnectionTest, UnitsAreListedByProductAndSerialNumber)
{
    EXPECT_EQ (hid().hidConnection.getDeviceNames(), juce::StringArray ("Quorlan_KX7 A1B2"));

    bus.plug ("ZZ9");
    EXPECT_EQ (hid().hidConnection.getDeviceNames(), juce::StringArray ("Quorlan_KX7 A1B2", "Quorlan_KX7 ZZ9"));

    bus.unplug ("A1B2");
    bus.unplug ("ZZ9");
    EXPECT_TRUE (hid().hidConnection.getDeviceNames().isEmpty());
    EXPECT_TRUE (hid().hidConnection.enumerateDevices().empty());
}

TEST_F (HidConnectionTest, AUnitListedOncePerUsageIsOneUnit)
{
    const auto entries = hid().hidConnection.enumerateDevices();
    ASSERT_EQ (entries.size(), 1u);

    auto twin = HidDeviceInfo { entries[0].path, entries[0].vendorId, entries[0].productId, "", "", entries[0].serialNumber };
    backend.extraEntries.push_back (twin);

    EXPECT_EQ (hid().hidConnection.enumerateDevices().size(), 1u);
    EXPECT_EQ (hid().hidConnection.getDeviceNames().size(), 1);
}

TEST_F (HidConnectionTest, TwoIdenticalUnitsEachControlTheOneChosen)
{
    bus.plug ("SECOND");

    for (const std::string serial : { "SECOND", "A1B2", "SECOND" })
    {
        bus.clearLog ("A1B2");
        bus.clearLog ("SECOND");

        openUnit (serial);
        hid().enqueue ({ 3, 33.0f, 0 });
        ASSERT_TRUE (waitForReceived (1, serial));

        const auto other = serial == "A1B2" ? "SECOND" : "A1B2";
        EXPECT_EQ (received (serial), (std::vector<std::pair<int, int>> { { 3, 33 } })) << serial;
        EXPECT_TRUE (received (other).empty()) << "opening " << serial << " reached " << other;
    }
}

TEST_F (HidConnectionTest, OpeningAnUnknownNameLeavesTheConnectionAsItWas)
{
    hid().refreshDeviceList();
    hid().openDevice ("Quorlan_KX7 NOPE");
    EXPECT_FALSE (hid().isOpen());

    openUnit();
    const auto opens = backend.openCount.load();
    hid().openDevice ("Quorlan_KX7 NOPE");
    hid().openDevice ("Quorlan_KX7");
    hid().openDevice ("");
    EXPECT_TRUE (hid().isOpen());
    EXPECT_EQ (backend.openCount.load(), opens);
}

TEST_F (HidConnectionTest, OpeningAnotherUnitClosesTheFirstAndCloseTwiceIsHarmless)
{
    bus.plug ("B");
    openUnit ("A1B2");
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 1);

    openUnit ("B");
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 0);
    EXPECT_EQ (bus.state ("B")->openHandles, 1);

    hid().closeDevice();
    hid().closeDevice();
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (bus.state ("B")->openHandles, 0);
}

TEST_F (HidConnectionTest, AListedUnitThatCannotBeOpenedReportsWhy)
{
    backend.extraEntries.push_back ({ "/dev/hidraw-denied", tolvermarVendorId, 0x0701, "", "Quorlan_KX7", "LOCKED" });
    hid().refreshDeviceList();
    hid().openDevice ("Quorlan_KX7 LOCKED");

    EXPECT_FALSE (hid().isOpen());
    EXPECT_TRUE (hid().hidConnection.getOpenError().isNotEmpty());

    openUnit();
    EXPECT_TRUE (hid().hidConnection.getOpenError().isEmpty());
}

TEST (WireFormat, ReadsOfBadOrShortReportsGiveNothing)
{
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

    EXPECT_EQ (wire::parseInputReport (change, 0).kind, wire::InputReport::Kind::none);
    EXPECT_FALSE (wire::parseInputReport (change, 0).failed);
    EXPECT_TRUE (wire::parseInputReport (change, -1).failed);
}

} // namespace
