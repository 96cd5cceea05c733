// The device link on the system's HID seam, with the hidapi-compatible library of the simulated
// unit preloaded in place of the real hidapi: the same calls the shipped program makes.

#include "device/DeviceManager.h"
#include "support/DeviceLink.h"
#include "support/MessagePump.h"
#include "support/RunWithSimulatedUnit.h"

#include <SimServer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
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

    float value (const juce::String& id) { return processor->getParameterTree().getRawParameterValue (id)->load(); }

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
    juce::StringArray serials;

    for (const auto& entry : hid().refreshDeviceList())
        serials.add (entry.serialNumber);

    EXPECT_EQ (serials, juce::StringArray ("FIRST", "SECOND"));

    for (const std::string serial : { "SECOND", "FIRST" })
    {
        ASSERT_TRUE (hid().openUnit (serial));
        bus.clearLog ("FIRST");
        bus.clearLog ("SECOND");

        hid().enqueue ({ 7, 25.0f, 0 });
        hid().setStep (8, 9);
        ASSERT_TRUE (pumpUntil ([&]
                                { return received (serial).size() >= 2; }));
        auto sent = received (serial);
        std::sort (sent.begin(), sent.end());
        EXPECT_EQ (sent, (std::vector<std::pair<int, int>> { { 7, 25 }, { 8, 9 } }));
        EXPECT_TRUE (received (serial == "FIRST" ? "SECOND" : "FIRST").empty());
    }
}

TEST_F (ThroughTheLibrary, StateRequestAndChangesFromTheUnit)
{
    bus.turn ("FIRST", 20, 33);
    hid().refreshDeviceList();
    ASSERT_TRUE (hid().openUnit ("FIRST"));

    auto steps = std::make_shared<std::vector<juce::uint8>>();
    auto answered = std::make_shared<std::atomic<bool>> (false);
    hid().requestState ([steps, answered] (const HidControlThread::StateAnswer& a)
                        {
                            *steps = a.steps;
                            *answered = true; });
    ASSERT_TRUE (pumpUntil ([&]
                            { return answered->load(); }));
    ASSERT_EQ (steps->size(), 37u);
    EXPECT_EQ ((*steps)[20], 33);

    // Opened, the bridge took the unit's state over as well.
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_right") == 6.5f; }));

    hid().setReadEnabled (true);
    bus.turn ("FIRST", 0, 40);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("lo_left") == 420.0f; }));

    // Written while a read waits in the library's other thread.
    bus.clearLog ("FIRST");
    processor->getParameterTree().getParameter ("gain_mid_left")->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! received ("FIRST").empty(); }));
    EXPECT_EQ (received ("FIRST"), (std::vector<std::pair<int, int>> { { 4, 40 } }));
}

TEST_F (ThroughTheLibrary, UnplugAndReplugAreFollowedByTheDetectionPass)
{
    DeviceManager manager (hid());
    manager.startFollowing();
    bus.unplug ("SECOND");
    manager.listNow();
    manager.choose ("FIRST");
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));

    hid().setReadEnabled (true);
    bus.unplug ("FIRST");
    manager.scan();
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (hid().getChosenSerial(), "FIRST");

    bus.plug ("FIRST");
    manager.scan();
    EXPECT_TRUE (hid().isOpen());

    // The passes above queued their periodic messages too, and the reopened unit was asked for
    // its state; let them go out first.
    pumpFor (300);
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().getQueueSize() == 0; }));
    bus.clearLog ("FIRST");
    manager.scan();
    EXPECT_TRUE (pumpUntil ([&]
                            { return received ("FIRST").size() >= 2; }));
    EXPECT_EQ (received ("FIRST"), (std::vector<std::pair<int, int>> { { 38, 1 }, { 40, 1 } }));
}
// hidapi keeps one error text for the whole process, which enumerating and opening replace; the
// hub's thread, every link's control thread and the message thread make those calls at once. Each
// failed open must still be told its own reason. Run under the thread sanitizer, this shows any
// two of those calls overlapping in the library.
TEST_F (ThroughTheLibrary, EnumeratingAndOpeningFromSeveralThreadsAtOnce)
{
    auto& system = HidBackend::system();
    const auto unitPath = juce::String (bus.state ("FIRST")->path);
    std::atomic<int> wrongLists { 0 }, failedOpens { 0 }, wrongReasons { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
                              {
                                  const auto missing = "/dev/hidraw-missing-" + juce::String (t);

                                  for (int i = 0; i < 25; ++i)
                                  {
                                      system.init();

                                      if (system.enumerate (0, 0).size() != 2)
                                          ++wrongLists;

                                      if (auto* handle = system.openPath (unitPath))
                                          system.close (handle);
                                      else
                                          ++failedOpens;

                                      if (system.openPath (missing) != nullptr || ! system.openError().contains (missing))
                                          ++wrongReasons;
                                  } });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (wrongLists.load(), 0);
    EXPECT_EQ (failedOpens.load(), 0);
    EXPECT_EQ (wrongReasons.load(), 0) << "a failed open was told another call's reason";
}
} // namespace

// Runs itself again with the simulated unit's hidapi preloaded and a daemon folder of its own.
int main (int argc, char** argv)
{
    if (! runWithSimulatedUnit (argv, "/tmp/kx7-preload-XXXXXX"))
        return 1;

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto result = RUN_ALL_TESTS();
    juce::File (std::getenv ("KX7_SIM_DIR")).deleteRecursively();
    return result;
}
