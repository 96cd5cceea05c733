/*
 * Checks that two threads calling runCommands take turns. The fixture lists two units, and each
 * choice becomes a command that is posted and later handed to the function given to runCommands.
 * The test holds the first run open inside that function, starts a second run on another thread,
 * and lets the first go only after seeing the second wait.
 */
#include "device/UnitChoice.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
/** The unit choice on its own: a listing of two units, commands carried out by hand. */
struct UnitChoiceTest : testing::Test
{
    // Declaration order matters: the queue is built on the mailbox and the choice on the queue,
    // and they are destroyed in reverse.
    StepMailbox mailbox;
    PacedQueue pacedQueue { mailbox };
    UnitChoice choice { pacedQueue };

    void SetUp() override
    {
        choice.takeDeviceList ({ { "Tolvermar", "Quorlan_KX7", "A1B2", tolvermarVendorId, 1, "/dev/a" },
                                 { "Tolvermar", "Quorlan_KX7", "C3D4", tolvermarVendorId, 1, "/dev/c" } });
    }

    UnitChoice::CommandPtr postChoice (const juce::String& serial)
    {
        auto command = choice.choose (serial.isNotEmpty(), serial, true, nullptr, [] (int, int) {});
        choice.post (command);
        return command;
    }

    static juce::String describe (const UnitChoice::Command& command)
    {
        return (command.type == UnitChoice::Command::Type::open ? "open " : "close ") + command.serial;
    }
};

// One run at a time: another thread's run waits until the one under way has ended.
TEST_F (UnitChoiceTest, AnotherThreadsRunWaitsForTheOneUnderWay)
{
    juce::WaitableEvent firstRunning, release, otherCalling, otherRan;
    std::atomic<bool> firstUnderWay { false };
    std::atomic<bool> otherRanDuringFirst { false };

    postChoice ("A1B2");
    std::thread first ([&]
                       { choice.runCommands ([&] (UnitChoice::Command&)
                                             {
                                                 firstUnderWay = true;
                                                 firstRunning.signal();
                                                 // Keeps the run under way until the main thread
                                                 // signals, or for ten seconds at most.
                                                 release.wait (10000);
                                                 firstUnderWay = false; }); });

    // C3D4 is posted only once A1B2 is being carried out, so the two commands cannot start in one
    // another's place.
    ASSERT_TRUE (firstRunning.wait (5000));
    const auto second = postChoice ("C3D4");

    std::thread other ([&]
                       {
                           otherCalling.signal();
                           choice.runCommands ([&] (UnitChoice::Command&)
                                               {
                                                   otherRanDuringFirst = firstUnderWay.load();
                                                   otherRan.signal(); }); });

    ASSERT_TRUE (otherCalling.wait (5000));
    // Signalled just before the call, otherCalling cannot prove the thread is inside runCommands;
    // the 200 ms give it time to get there and run if nothing held it back.
    EXPECT_FALSE (otherRan.wait (200)) << "the other thread ran its commands beside the run under way";

    release.signal();
    first.join();
    other.join();

    EXPECT_TRUE (otherRan.wait (0));
    EXPECT_FALSE (otherRanDuringFirst.load());
    // The function passed in never touches the command, so done is signalled by the choice itself.
    EXPECT_TRUE (second->done.wait (0));
}
} // namespace
