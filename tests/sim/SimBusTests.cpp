/*
 * Drives a simulated bus in process from both of its sides: the handle calls a client program
 * makes (open, write, timed read) and the control calls that plug, turn, rename or break units by
 * serial number. Each test starts with an empty bus of its own, and the fixture turns the raw
 * pointer, length and return count calls into byte vectors. What goes in on one side is checked on
 * the other: writes in a unit's log and state, control calls in the reports read from handles.
 * Tests of blocking reads run the read in a second thread and bound the wait for it, so a read
 * that never ends shows up as a failed check.
 */
#include "SimBus.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace kx7sim;

namespace
{
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

struct SimBusTest : public ::testing::Test
{
    SimBus bus;

    int write (int handle, const Bytes& report)
    {
        return bus.write (handle, report.data(), report.size());
    }

    /** Reads one report; empty on timeout, nothing on error. */
    std::optional<Bytes> read (int handle, int ms, size_t length = 64)
    {
        // The default of 64 bytes holds the longest report these tests inject, so a report is cut
        // only where a test passes a smaller length.
        Bytes buffer (length);
        const int n = bus.readTimeout (handle, buffer.data(), buffer.size(), ms);

        // An error has to leave before the resize below: -1 cast to size_t would ask for an
        // enormous buffer.
        if (n < 0)
            return std::nullopt;

        // A timeout gives n = 0 and so an empty vector, which is why tests compare a timed out
        // read with Bytes().
        buffer.resize ((size_t) n);
        return buffer;
    }
};

// Generous: only a hang should ever come near it.
constexpr auto eventTimeout = 10s;
} // namespace

TEST_F (SimBusTest, EnumeratesPluggedUnitsOnlyWithTheirIdentity)
{
    bus.plug ("A1B2");
    bus.plug ("C3D4", 0x0702);
    // Plugged and unplugged again, so the bus has seen three units but must list two.
    bus.plug ("E5");
    bus.unplug ("E5");

    const auto all = bus.enumerate (unitVendorId, 0);
    ASSERT_EQ (all.size(), 2u);
    EXPECT_EQ (all[0].serialNumber, "A1B2");
    EXPECT_EQ (all[0].vendorId, unitVendorId);
    EXPECT_EQ (all[0].productId, unitProductId);
    EXPECT_EQ (all[0].product, "Quorlan_KX7");
    EXPECT_EQ (all[0].manufacturer, "Tolvermar Audio");
    EXPECT_EQ (all[1].serialNumber, "C3D4");
    EXPECT_NE (all[0].path, all[1].path);

    // Zero matches any vendor or product ID. With both zero the two plugged units come back;
    // product 0x0702 alone narrows the list to C3D4.
    EXPECT_EQ (bus.enumerate (0, 0).size(), 2u);
    EXPECT_EQ (bus.enumerate (unitVendorId, 0x0702).size(), 1u);
    EXPECT_TRUE (bus.enumerate (0x1234, 0).empty());
}

TEST_F (SimBusTest, OpensTheFirstMatchBySerialOrByPath)
{
    bus.plug ("A1B2");
    bus.plug ("C3D4");

    // A null serial number accepts the first match in plug order, here A1B2.
    const int first = bus.open (unitVendorId, unitProductId, nullptr);
    const int bySerial = bus.open (unitVendorId, unitProductId, "C3D4");
    const int byPath = bus.openPath (bus.enumerate (0, 0)[1].path);
    ASSERT_GT (first, 0);
    ASSERT_GT (bySerial, 0);
    ASSERT_GT (byPath, 0);

    EXPECT_EQ (bus.deviceInfo (first)->serialNumber, "A1B2");
    EXPECT_EQ (bus.deviceInfo (bySerial)->serialNumber, "C3D4");
    // bySerial and byPath are two handles open on the same unit at once.
    EXPECT_EQ (bus.deviceInfo (byPath)->serialNumber, "C3D4");

    EXPECT_EQ (bus.open (unitVendorId, unitProductId, "nope"), -1);
    // A failed open leaves no handle to ask, so its error text is kept under handle -1.
    EXPECT_FALSE (bus.lastError (-1).empty());
    EXPECT_EQ (bus.open (0x1234, 0, nullptr), -1);
    EXPECT_EQ (bus.openPath ("/dev/hidraw-sim99"), -1);
}

// Every unit's path names a file that stands for its device node, which programs lock the unit
// on: there from the unit's first plug to the bus's end, the same path after a re-plug, and moved
// with its units into the folder a daemon gives the bus.
TEST_F (SimBusTest, EachUnitsPathNamesItsNodeFile)
{
    // mkdtemp overwrites the six X characters in place, so the string must be writable and
    // afterwards holds the real folder name.
    std::string served = ::testing::TempDir() + "kx7-nodes-XXXXXX";
    ASSERT_NE (::mkdtemp (served.data()), nullptr);
    std::string privatePath, servedPath;
    {
        // The inner scope ends the bus before the last check, which looks for a node file left
        // behind by the destructor.
        SimBus own;
        own.plug ("A1B2");
        privatePath = own.enumerate (0, 0)[0].path;
        struct stat status = {};
        ASSERT_EQ (::stat (privatePath.c_str(), &status), 0);
        EXPECT_TRUE (S_ISREG (status.st_mode));
        EXPECT_EQ (status.st_mode & 0777, 0666u);

        own.unplug ("A1B2");
        own.plug ("A1B2");
        EXPECT_EQ (own.enumerate (0, 0)[0].path, privatePath);

        // Moving the nodes changes the path of a unit that is already plugged, so a path taken
        // earlier goes stale and has to be enumerated again.
        ASSERT_TRUE (own.keepNodesIn (served).ok);
        servedPath = own.enumerate (0, 0)[0].path;
        EXPECT_EQ (servedPath, served + "/hidraw-sim0");
        EXPECT_EQ (::access (servedPath.c_str(), R_OK | W_OK), 0);
        EXPECT_NE (::access (privatePath.c_str(), F_OK), 0) << "the private node was left behind";
        EXPECT_GT (own.openPath (servedPath), 0);
        EXPECT_FALSE (own.keepNodesIn ("relative").ok);
    }
    // The folder must be empty by now as well, since rmdir does not remove one that still has
    // files in it.
    EXPECT_NE (::access (servedPath.c_str(), F_OK), 0) << "the bus left its node behind";
    ::rmdir (served.c_str());
}

TEST_F (SimBusTest, WritesReachTheUnitAndTheStateRequestIsAnswered)
{
    bus.plug ("A1B2");
    const int handle = bus.open (unitVendorId, 0, nullptr);

    EXPECT_EQ (write (handle, { 0x02, 0x03, 0x19 }), 3);
    // 0xFF in both the index and the value byte asks for the whole state instead of setting a
    // control.
    EXPECT_EQ (write (handle, { 0x02, 0xFF, 0xFF }), 3);

    const auto reply = read (handle, 1000);
    ASSERT_TRUE (reply.has_value());
    // The reply is the report ID followed by one byte for each step, so control 3 sits at offset 1
    // + 3 = 4, where the 0x19 written above must appear.
    auto expected = Bytes { wire::fullStateReportId };
    const auto steps = bus.state ("A1B2")->steps;
    expected.insert (expected.end(), steps.begin(), steps.end());
    EXPECT_EQ (*reply, expected);
    EXPECT_EQ ((*reply)[4], 0x19);

    const auto log = bus.log ("A1B2");
    ASSERT_EQ (log->size(), 2u);
    EXPECT_EQ ((*log)[0].bytes, (Bytes { 0x02, 0x03, 0x19 }));
    // Less or equal, because both writes can fall within the same microsecond.
    EXPECT_LE ((*log)[0].timeUs, (*log)[1].timeUs);
}

TEST_F (SimBusTest, TimedReadReturnsZeroAfterAtLeastTheTimeAsked)
{
    bus.plug ("A1B2");
    const int handle = bus.open (unitVendorId, 0, nullptr);

    for (int ms : { 0, 1, 30 })
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (read (handle, ms), Bytes());
        // Only the lower bound is checked: a busy machine may return late, but the read must not
        // give up early.
        EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (ms));
    }
}

TEST_F (SimBusTest, BlockingReadEndsWhenTheUnitSendsAReport)
{
    bus.plug ("A1B2");
    const int handle = bus.open (unitVendorId, 0, nullptr);
    auto reader = std::async (std::launch::async, [&]
                              { return read (handle, -1); });

    // A reader thread that has not started yet also counts as a timeout here, so a slow machine
    // cannot fail this check.
    ASSERT_EQ (reader.wait_for (20ms), std::future_status::timeout) << "read returned with nothing to read";
    bus.turn ("A1B2", 12, 40);

    ASSERT_EQ (reader.wait_for (eventTimeout), std::future_status::ready);
    EXPECT_EQ (reader.get(), (Bytes { wire::changeReportId, 12, 40 }));
}

TEST_F (SimBusTest, LateStateReplyArrivesAfterItsLatencyAndNeverMeansNever)
{
    bus.plug ("A1B2");
    bus.setStateLatency ("A1B2", 40);
    const int handle = bus.open (unitVendorId, 0, nullptr);

    write (handle, { 0x02, 0xFF, 0xFF });
    // The clock starts after the write, when part of the 40 ms latency may already be gone. That
    // is why the check below asks for 39 ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (read (handle, 10), Bytes()) << "a 40 ms reply was there within 10 ms";
    // The first read used up about 10 ms, so this one has to wait out the remaining 30 or so.
    const auto reply = read (handle, 5000);
    EXPECT_GE (std::chrono::steady_clock::now() - start, 39ms);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->size(), (size_t) wire::inputReportSize);

    // A latency of -1 means the request is never answered. The scheduled count of 0 shows that no
    // reply is merely waiting for a later time.
    bus.setStateLatency ("A1B2", -1);
    write (handle, { 0x02, 0xFF, 0xFF });
    EXPECT_EQ (read (handle, 50), Bytes());
    EXPECT_EQ (bus.state ("A1B2")->scheduledReports, 0);
}

TEST_F (SimBusTest, UnplugKillsHandlesAndDropsTheUnitUntilPluggedAgain)
{
    bus.plug ("A1B2");
    const int handle = bus.open (unitVendorId, 0, nullptr);
    auto blocked = std::async (std::launch::async, [&]
                               { return read (handle, -1); });
    ASSERT_EQ (blocked.wait_for (20ms), std::future_status::timeout);

    bus.unplug ("A1B2");

    ASSERT_EQ (blocked.wait_for (eventTimeout), std::future_status::ready);
    EXPECT_FALSE (blocked.get().has_value()) << "a blocked read must fail on unplug";
    EXPECT_EQ (write (handle, { 0x02, 0x03, 0x05 }), -1);
    EXPECT_FALSE (read (handle, 0).has_value());
    EXPECT_FALSE (bus.lastError (handle).empty());
    EXPECT_TRUE (bus.enumerate (0, 0).empty());
    EXPECT_EQ (bus.open (unitVendorId, 0, nullptr), -1);
    // The log can still be asked for while the unit is unplugged.
    EXPECT_TRUE (bus.log ("A1B2")->empty()) << "a failed write reached the unit";

    bus.plug ("A1B2");

    ASSERT_EQ (bus.enumerate (0, 0).size(), 1u);
    // Plugging the unit in again does not revive handles opened before the unplug; a client has to
    // open it anew.
    EXPECT_EQ (write (handle, { 0x02, 0x03, 0x05 }), -1) << "an old handle came back to life";
    const int reopened = bus.open (unitVendorId, 0, nullptr);
    ASSERT_GT (reopened, 0);
    EXPECT_EQ (write (reopened, { 0x02, 0x03, 0x05 }), 3);
    EXPECT_EQ (bus.state ("A1B2")->steps[3], 5);
}

TEST_F (SimBusTest, EachOpenHandleGetsItsOwnCopyOfReportsSentWhileItIsOpen)
{
    bus.plug ("A1B2");
    bus.turn ("A1B2", 1, 1); // nobody is listening yet

    const int a = bus.open (unitVendorId, 0, nullptr);
    const int b = bus.open (unitVendorId, 0, nullptr);
    bus.turn ("A1B2", 2, 2);

    // Report 1, 1 was sent before either handle was open and is not delivered later. Each handle
    // then reads 2, 2 from a queue of its own, so reading it on a does not take it from b.
    EXPECT_EQ (read (a, 0), (Bytes { wire::changeReportId, 2, 2 }));
    EXPECT_EQ (read (b, 0), (Bytes { wire::changeReportId, 2, 2 }));
    EXPECT_EQ (read (a, 0), Bytes());

    bus.close (a);
    EXPECT_FALSE (read (a, 0).has_value());
}

TEST_F (SimBusTest, ReadsTruncateToTheBufferAndInjectedReportsPassUnchanged)
{
    bus.plug ("A1B2");
    const int handle = bus.open (unitVendorId, 0, nullptr);
    // Index 0x40 (64) and value 0x99 (153) are beyond what turn accepts, one report is short and
    // one holds a lone byte. Injected reports skip those checks and arrive as given.
    const Bytes cases[] = { { 0x05, 0x03, 0x14 }, { 0x03, 0x40, 0x01 }, { 0x03, 0x02, 0x99 }, { 0x03, 0x02 }, { 0x09 } };

    for (auto& report : cases)
    {
        ASSERT_TRUE (bus.inject ("A1B2", report));
        EXPECT_EQ (read (handle, 1000), report);
    }

    bus.inject ("A1B2", Bytes (40, 0x01));
    EXPECT_EQ (read (handle, 1000, 38), Bytes (38, 0x01));

    // An empty report and one of 65 bytes are both refused.
    EXPECT_FALSE (bus.inject ("A1B2", {}));
    EXPECT_FALSE (bus.inject ("A1B2", Bytes (65, 0)));
}

TEST_F (SimBusTest, InjectedWriteAndReadFailuresFailThatManyCalls)
{
    bus.plug ("A1B2");
    const int handle = bus.open (unitVendorId, 0, nullptr);
    bus.failWrites ("A1B2", 2);
    bus.failReads ("A1B2", 1);
    // The report is queued before the failing read, so the second read can show that an injected
    // failure leaves the queue alone.
    bus.turn ("A1B2", 3, 3);

    EXPECT_EQ (write (handle, { 0x02, 0x04, 0x04 }), -1);
    EXPECT_EQ (write (handle, { 0x02, 0x04, 0x05 }), -1);
    EXPECT_EQ (write (handle, { 0x02, 0x04, 0x06 }), 3);
    EXPECT_EQ (bus.log ("A1B2")->size(), 1u) << "failed writes never reached the unit";
    EXPECT_EQ (bus.state ("A1B2")->steps[4], 6);

    EXPECT_FALSE (read (handle, 0).has_value());
    EXPECT_EQ (read (handle, 0), (Bytes { wire::changeReportId, 3, 3 })) << "a failed read lost the report";
}

TEST_F (SimBusTest, AFullInputQueueDropsNewerReportsLikeHidraw)
{
    bus.plug ("A1B2");
    const int handle = bus.open (unitVendorId, 0, nullptr);

    // Six more reports than the queue holds. The value cycles through 0 to 40, the range turn
    // accepts, so neighbouring reports differ and a gap or a swap shows in the loop below.
    for (int i = 0; i < (int) maxQueuedInputReports + 6; ++i)
        bus.turn ("A1B2", 0, i % 41);

    for (size_t i = 0; i < maxQueuedInputReports; ++i)
        ASSERT_EQ (read (handle, 0), (Bytes { wire::changeReportId, 0, (uint8_t) (i % 41) }));

    EXPECT_EQ (read (handle, 0), Bytes());
    EXPECT_EQ (bus.state ("A1B2")->droppedReports, 6) << "the unit counts what the buffer dropped";
}

TEST_F (SimBusTest, ControlOperationsNameTheUnitAndCheckTheirArguments)
{
    bus.plug ("A1B2");
    bus.plug ("C3D4");
    const auto before = bus.state ("A1B2");

    EXPECT_FALSE (bus.turn ("nope", 0, 0));
    // There are 37 controls, 0 to 36, with values from 0 to 40, so 37 and 41 are the first numbers
    // out of range.
    EXPECT_FALSE (bus.turn ("A1B2", 37, 0));
    EXPECT_FALSE (bus.turn ("A1B2", 0, 41));
    EXPECT_FALSE (bus.failWrites ("A1B2", -1));
    EXPECT_FALSE (bus.unplug ("nope"));
    EXPECT_FALSE (bus.setSerial ("A1B2", "C3D4"));
    EXPECT_FALSE (bus.plug ("A1B2", 0x0702)) << "changed the product ID of a plugged unit";
    // A refused operation must leave the unit as it was, without a partial change.
    EXPECT_EQ (bus.state ("A1B2")->steps, before->steps);

    const auto message = bus.turn ("nope", 0, 0).message;
    EXPECT_NE (message.find ("nope"), std::string::npos) << message;

    // Renaming keeps the unit and its steps: the old serial number no longer finds it, and the new
    // one finds the same state.
    ASSERT_TRUE (bus.setSerial ("A1B2", "Z9"));
    EXPECT_FALSE (bus.state ("A1B2").has_value());
    EXPECT_EQ (bus.enumerate (0, 0)[0].serialNumber, "Z9");
    EXPECT_EQ (bus.state ("Z9")->steps, before->steps);
}

TEST_F (SimBusTest, SerialNumbersBeyondAsciiAreRefused)
{
    bus.plug ("A1B2");

    // A two-byte UTF-8 character, a lone high byte after valid ASCII, and a byte that cannot occur
    // in UTF-8: the check has to look at every byte, not just the first.
    for (auto serial : { "\xc3\xbc", "A1\x80", "\xff" })
    {
        const auto plugged = bus.plug (serial);
        EXPECT_FALSE (plugged) << serial;
        EXPECT_NE (plugged.message.find ("not ASCII"), std::string::npos) << plugged.message;

        const auto renamed = bus.setSerial ("A1B2", serial);
        EXPECT_FALSE (renamed) << serial;
        EXPECT_NE (renamed.message.find ("not ASCII"), std::string::npos) << renamed.message;
    }

    ASSERT_EQ (bus.units().size(), 1u);
    EXPECT_EQ (bus.units()[0].serialNumber, "A1B2");
}

TEST_F (SimBusTest, ShutdownFailsEveryHandleAndWakesBlockedReads)
{
    bus.plug ("A1B2");
    const int handle = bus.open (unitVendorId, 0, nullptr);
    auto blocked = std::async (std::launch::async, [&]
                               { return read (handle, -1); });
    ASSERT_EQ (blocked.wait_for (20ms), std::future_status::timeout);

    // Shutdown acts on handles as an unplug does, though the unit itself was never unplugged.
    bus.shutdown();

    ASSERT_EQ (blocked.wait_for (eventTimeout), std::future_status::ready);
    EXPECT_FALSE (blocked.get().has_value());
    EXPECT_TRUE (bus.enumerate (0, 0).empty());
}
