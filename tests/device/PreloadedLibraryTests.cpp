// The device link on the system's HID seam, with the hidapi-compatible library of the simulated
// unit preloaded in place of the real hidapi: the same calls the shipped program makes.

#include "device/DeviceManager.h"
#include "support/DeviceLink.h"
#include "support/MessagePump.h"

#include <SimServer.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
struct ThroughTheLibrary : testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (juce::String (std::getenv ("LD_PRELOAD")).contains ("kx7sim_hidapi"));
        ASSERT_TRUE (server.start().ok);
        bus.plug ("FIRST");
        bus.plug ("SECOND");
        processor = std::make_unique<DeviceLink> (HidBackend::system());
    }

    void TearDown() override
    {
        processor = nullptr;
        server.stop();
    }

    HidControlThread& hid() { return processor->getHidThread(); }

    std::vector<std::pair<int, int>> received (const std::string& serial)
    {
        std::vector<std::pair<int, int>> result;

        for (const auto& entry : bus.log (serial).value_or (std::vector<kx7sim::LogEntry> {}))
            if (entry.bytes.size() == 3 && entry.bytes[1] != 0xff)
                result.emplace_back (entry.bytes[1], entry.bytes[2]);

        return result;
    }

    kx7sim::SimBus bus;
    kx7sim::SimServer server { bus, std::getenv ("KX7_SIM_DIR") };
    std::unique_ptr<DeviceLink> processor;
};

TEST_F (ThroughTheLibrary, TwoIdenticalUnitsAreListedAndEachControlsTheOneChosen)
{
    EXPECT_EQ (hid().hidConnection.getDeviceNames(), juce::StringArray ("Quorlan_KX7 FIRST", "Quorlan_KX7 SECOND"));
    hid().refreshDeviceList();

    for (const std::string serial : { "SECOND", "FIRST" })
    {
        bus.clearLog ("FIRST");
        bus.clearLog ("SECOND");
        hid().openDevice ("Quorlan_KX7 " + juce::String (serial));
        ASSERT_TRUE (hid().isOpen());

        hid().enqueue ({ 7, 25.0f, 0 });
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! received (serial).empty(); }));
        EXPECT_EQ (received (serial), (std::vector<std::pair<int, int>> { { 7, 25 } }));
        EXPECT_TRUE (received (serial == "FIRST" ? "SECOND" : "FIRST").empty());
    }
}

TEST_F (ThroughTheLibrary, StateRequestAndChangesFromTheUnit)
{
    bus.turn ("FIRST", 20, 33);
    hid().refreshDeviceList();
    hid().openDevice ("Quorlan_KX7 FIRST");

    const auto snapshot = hid().requestState();
    ASSERT_EQ (snapshot.size(), 37u);
    EXPECT_EQ (snapshot[20], 33);

    hid().setReadEnabled (true);
    bus.turn ("FIRST", 0, 40);
    EXPECT_TRUE (pumpUntil ([&]
                            { return processor->getParameterTree().getRawParameterValue ("lo_left")->load() == 420.0f; }));
}

TEST_F (ThroughTheLibrary, UnplugAndReplugAreFollowedByTheDetectionPass)
{
    juce::ComboBox selector;
    DeviceManager manager (selector, hid());
    bus.unplug ("SECOND");

    manager.knownDeviceNames = hid().refreshDeviceNames();
    selector.addItem ("None", 1);
    selector.addItemList (manager.knownDeviceNames, 2);
    selector.setSelectedId (2, juce::dontSendNotification);
    hid().openDevice (selector.getText());
    ASSERT_TRUE (hid().isOpen());

    hid().setReadEnabled (true);
    bus.unplug ("FIRST");
    manager.scan();
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (selector.findColour (juce::ComboBox::textColourId), juce::Colour (0xff9f9f9f));

    bus.plug ("FIRST");
    manager.scan();
    EXPECT_TRUE (hid().isOpen());
    EXPECT_EQ (selector.findColour (juce::ComboBox::textColourId), juce::Colour (0xffffffff));

    // The passes above queued their periodic messages too; let them go out first.
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().getQueueSize() == 0; }));
    bus.clearLog ("FIRST");
    manager.scan();
    EXPECT_TRUE (pumpUntil ([&]
                            { return received ("FIRST").size() >= 2; }));
    EXPECT_EQ (received ("FIRST"), (std::vector<std::pair<int, int>> { { 38, 1 }, { 40, 1 } }));
}
} // namespace

// Runs itself again with the simulated unit's hidapi preloaded and a daemon folder of its own.
int main (int argc, char** argv)
{
    if (std::getenv ("KX7_PRELOAD_TEST_CHILD") == nullptr)
    {
        char folder[] = "/tmp/kx7-preload-XXXXXX";

        if (::mkdtemp (folder) == nullptr)
            return 1;

        ::setenv ("KX7_SIM_DIR", folder, 1);
        ::setenv ("LD_PRELOAD", KX7_SIM_PRELOAD, 1);
        ::setenv ("KX7_PRELOAD_TEST_CHILD", "1", 1);
        ::execv ("/proc/self/exe", argv);
        return 1;
    }

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto result = RUN_ALL_TESTS();
    juce::File (std::getenv ("KX7_SIM_DIR")).deleteRecursively();
    return result;
}
