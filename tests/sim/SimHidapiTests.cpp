/*
    The hidapi-compatible library, loaded as shipped (dlopen here, LD_PRELOAD in the probe test),
    against a daemon served from this process.
*/

#include "SimProtocol.h"
#include "SimTestDaemon.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <csignal>
#include <dlfcn.h>
#include <filesystem>
#include <future>
#include <sys/wait.h>
#include <thread>

using namespace kx7sim;
using namespace std::chrono_literals;

namespace
{
using Bytes = std::vector<uint8_t>;
// Only an upper bound: wait_for returns as soon as the event comes, so a passing run does not
// spend this time.
constexpr auto eventTimeout = 10s;

// The hidapi functions as pointers looked up in the simulator's library. decltype takes the
// signatures from the real header without calling or referencing its functions, so a signature
// cannot drift from what client programs compile against.
struct HidApi
{
    void* library = nullptr;
    decltype (&::hid_init) init = nullptr;
    decltype (&::hid_exit) exit = nullptr;
    decltype (&::hid_enumerate) enumerate = nullptr;
    decltype (&::hid_free_enumeration) freeEnumeration = nullptr;
    decltype (&::hid_open) open = nullptr;
    decltype (&::hid_open_path) openPath = nullptr;
    decltype (&::hid_close) close = nullptr;
    decltype (&::hid_write) write = nullptr;
    decltype (&::hid_read_timeout) readTimeout = nullptr;
    decltype (&::hid_read) read = nullptr;
    decltype (&::hid_set_nonblocking) setNonblocking = nullptr;
    decltype (&::hid_error) error = nullptr;
    decltype (&::hid_get_serial_number_string) getSerialNumberString = nullptr;
    decltype (&::hid_get_product_string) getProductString = nullptr;
    decltype (&::hid_get_manufacturer_string) getManufacturerString = nullptr;
    decltype (&::hid_get_device_info) getDeviceInfo = nullptr;
    decltype (&::hid_version_str) versionStr = nullptr;

    static const HidApi& get()
    {
        // Loaded on first use and never unloaded, so all tests in this process share one copy of
        // the library and whatever state it keeps between calls.
        static const HidApi api = load();
        return api;
    }

private:
    template <typename Function>
    static void bind (void* library, Function& function, const char* name)
    {
        // A name the library does not export leaves a null pointer and raises no error here.
        function = reinterpret_cast<Function> (::dlsym (library, name));
    }

    static HidApi load()
    {
        HidApi api;
        // RTLD_NOW makes an unresolved symbol fail at this point and not in the middle of a test.
        // RTLD_LOCAL keeps the library's hid_ names out of the symbol lookup of other loaded
        // libraries.
        api.library = ::dlopen (KX7_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);

        // All pointers stay null in this case, so a fixture has to check library before it calls
        // anything.
        if (api.library == nullptr)
            return api;

        bind (api.library, api.init, "hid_init");
        bind (api.library, api.exit, "hid_exit");
        bind (api.library, api.enumerate, "hid_enumerate");
        bind (api.library, api.freeEnumeration, "hid_free_enumeration");
        bind (api.library, api.open, "hid_open");
        bind (api.library, api.openPath, "hid_open_path");
        bind (api.library, api.close, "hid_close");
        bind (api.library, api.write, "hid_write");
        bind (api.library, api.readTimeout, "hid_read_timeout");
        bind (api.library, api.read, "hid_read");
        bind (api.library, api.setNonblocking, "hid_set_nonblocking");
        bind (api.library, api.error, "hid_error");
        bind (api.library, api.getSerialNumberString, "hid_get_serial_number_string");
        bind (api.library, api.getProductString, "hid_get_product_string");
        bind (api.library, api.getManufacturerString, "hid_get_manufacturer_string");
        bind (api.library, api.getDeviceInfo, "hid_get_device_info");
        bind (api.library, api.versionStr, "hid_version_str");
        return api;
    }
};

// Owns copies of the strings, because the list they come from is freed before enumerate returns.
struct EnumeratedDevice
{
    std::string path;
    unsigned short vendorId, productId;
    std::wstring serialNumber, product, manufacturer;
};

// Runs the daemon inside the test process, so a test can plug and turn units directly on
// daemon.bus while its device calls take the whole way through the library. Handles opened with
// the open helper are closed in TearDown, while the daemon is still there to answer.
class SimHidapiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (hid.library, nullptr) << ::dlerror();
        ASSERT_TRUE (daemon.startStatus.ok) << daemon.startStatus.message;
        ::setenv (directoryEnvironmentVariable, daemon.directory.c_str(), 1);
        ASSERT_EQ (hid.init(), 0);
    }

    void TearDown() override
    {
        for (auto* device : opened)
            hid.close (device);

        ::unsetenv (directoryEnvironmentVariable);
    }

    std::vector<EnumeratedDevice> enumerate (unsigned short vendorId = unitVendorId, unsigned short productId = 0)
    {
        std::vector<EnumeratedDevice> found;
        auto* list = hid.enumerate (vendorId, productId);

        for (auto* d = list; d != nullptr; d = d->next)
            found.push_back ({ d->path, d->vendor_id, d->product_id, d->serial_number, d->product_string, d->manufacturer_string });

        hid.freeEnumeration (list);
        return found;
    }

    // Remembers the handle for TearDown. A failed open returns null and is not recorded.
    hid_device* open (const wchar_t* serial = nullptr)
    {
        auto* device = hid.open (unitVendorId, unitProductId, serial);

        if (device != nullptr)
            opened.push_back (device);

        return device;
    }

    void close (hid_device* device)
    {
        // Taken off the list before closing, or TearDown would close the same handle a second
        // time.
        opened.erase (std::remove (opened.begin(), opened.end(), device), opened.end());
        hid.close (device);
    }

    int write (hid_device* device, const Bytes& report)
    {
        return hid.write (device, report.data(), report.size());
    }

    /** One report (empty on timeout), or nothing on error. */
    std::optional<Bytes> read (hid_device* device, int ms, size_t length = 38)
    {
        // 38 bytes is the size of the full state report: its ID and 37 steps.
        Bytes buffer (length);
        const int n = hid.readTimeout (device, buffer.data(), buffer.size(), ms);

        if (n < 0)
            return std::nullopt;

        buffer.resize ((size_t) n);
        return buffer;
    }

    /** A timed read (ms -1: a blocking hid_read) in a thread of its own: the bytes read and the report. */
    std::future<std::pair<int, Bytes>> readInAnotherThread (hid_device* device, int ms)
    {
        // The async policy forces a real thread. A deferred task would make wait_for return at
        // once with neither ready nor timeout, and the read would not start until get.
        return std::async (std::launch::async,
                           [this, device, ms]
                           {
                               Bytes buffer (38);
                               const int n = ms < 0 ? hid.read (device, buffer.data(), buffer.size())
                                                    : hid.readTimeout (device, buffer.data(), buffer.size(), ms);
                               // An error is clamped to an empty buffer, since -1 cast to size_t
                               // would be huge. The pair still carries the -1, so callers can tell
                               // an error from a timeout.
                               buffer.resize ((size_t) std::max (n, 0));
                               return std::make_pair (n, buffer);
                           });
    }

    std::wstring serialOf (hid_device* device)
    {
        wchar_t text[64] {};
        // The marker text makes a failed query differ from each serial number used here, the empty
        // one included.
        return hid.getSerialNumberString (device, text, 64) == 0 ? std::wstring (text) : L"<error>";
    }

    const HidApi& hid = HidApi::get();
    // Started when the fixture is constructed, before SetUp, which is why SetUp can check its
    // start status. It is destroyed after TearDown.
    SimTestDaemon daemon;
    std::vector<hid_device*> opened;
};
} // namespace

TEST_F (SimHidapiTest, ExportsEveryFunctionTheRealLibraryDoes)
{
    // Covers functions that no test calls, such as the feature report ones. In a preloaded program
    // a name missing here would resolve to the real library, which would then be handed the
    // simulator's handles.
    for (auto name : { "hid_init", "hid_exit", "hid_enumerate", "hid_free_enumeration", "hid_open",
                       "hid_open_path", "hid_close", "hid_write", "hid_read_timeout", "hid_read", "hid_error",
                       "hid_set_nonblocking", "hid_send_feature_report", "hid_get_feature_report",
                       "hid_get_input_report", "hid_get_manufacturer_string", "hid_get_product_string",
                       "hid_get_serial_number_string", "hid_get_indexed_string", "hid_get_device_info",
                       "hid_version", "hid_version_str" })
        EXPECT_NE (::dlsym (hid.library, name), nullptr) << name;

    // Compares the library with the header these tests are compiled with.
    EXPECT_STREQ (hid.versionStr(), HID_API_VERSION_STR);
}

TEST_F (SimHidapiTest, EnumerationListsPluggedUnitsOnlyWithTheirSerialNumbers)
{
    daemon.bus.plug ("A1B2");
    daemon.bus.plug ("C3D4", 0x0702);
    daemon.bus.plug ("OLD");
    daemon.bus.unplug ("OLD");

    const auto all = enumerate();
    ASSERT_EQ (all.size(), 2u);
    EXPECT_EQ (all[0].serialNumber, L"A1B2");
    EXPECT_EQ (all[0].vendorId, unitVendorId);
    EXPECT_EQ (all[0].productId, unitProductId);
    EXPECT_EQ (all[0].product, L"Quorlan_KX7");
    EXPECT_EQ (all[0].manufacturer, L"Tolvermar Audio");
    EXPECT_EQ (all[1].serialNumber, L"C3D4");
    EXPECT_EQ (all[1].productId, 0x0702);

    EXPECT_EQ (enumerate (unitVendorId, 0x0702).size(), 1u);
    EXPECT_TRUE (enumerate (0x1234, 0).empty());
}

TEST_F (SimHidapiTest, SerialNumbersThatAreEmptyOrUnusualSurviveTheTrip)
{
    // Strings that an encoding on the way to the daemon could mangle: nothing at all, a separator,
    // text that looks like an escape ("%41" would decode to "A") and a likely wildcard.
    for (auto serial : { "", "with space", "%41", "*" })
        daemon.bus.plug (serial);

    const auto all = enumerate();
    ASSERT_EQ (all.size(), 4u);
    EXPECT_EQ (all[0].serialNumber, L"");
    EXPECT_EQ (all[1].serialNumber, L"with space");
    EXPECT_EQ (all[2].serialNumber, L"%41");
    EXPECT_EQ (all[3].serialNumber, L"*");

    auto* device = open (L"with space");
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (serialOf (device), L"with space");
    EXPECT_EQ (serialOf (open (L"")), L"");
    EXPECT_EQ (serialOf (open (L"*")), L"*") << "a serial number of '*' is not 'any serial number'";
}

TEST_F (SimHidapiTest, SerialNumbersAndPathsBeyondAsciiOpenNothingAndSaySo)
{
    daemon.bus.plug ("A1B2");

    // The second string begins with the serial number of the plugged unit, so cutting it at the
    // first character beyond ASCII would wrongly open A1B2. The third holds a character beyond the
    // 16-bit range.
    for (auto serial : { L"\u00fc", L"A1B2\u20ac", L"\U0001F3B5" })
    {
        EXPECT_EQ (open (serial), nullptr);
        EXPECT_NE (std::wstring (hid.error (nullptr)).find (L"ASCII"), std::wstring::npos) << hid.error (nullptr);
    }

    EXPECT_EQ (hid.openPath ("/dev/hidraw-sim0\xc3\xbc"), nullptr);
    EXPECT_NE (std::wstring (hid.error (nullptr)).find (L"ASCII"), std::wstring::npos) << hid.error (nullptr);
    // Shows on the unit's side that none of the refused calls opened a handle.
    EXPECT_EQ (daemon.bus.state ("A1B2")->openHandles, 0);
}

TEST_F (SimHidapiTest, OpensByVendorAndProductBySerialAndByPath)
{
    daemon.bus.plug ("A1B2");
    daemon.bus.plug ("C3D4");

    auto* first = open();
    auto* second = open (L"C3D4");
    auto* byPath = hid.openPath (enumerate()[1].path.c_str());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    ASSERT_NE (byPath, nullptr);
    // Opened past the helper, so it has to be added by hand for TearDown to close it.
    opened.push_back (byPath);

    EXPECT_EQ (serialOf (first), L"A1B2");
    EXPECT_EQ (serialOf (second), L"C3D4");
    EXPECT_EQ (serialOf (byPath), L"C3D4");

    wchar_t text[64] {};
    ASSERT_EQ (hid.getProductString (first, text, 64), 0);
    EXPECT_STREQ (text, L"Quorlan_KX7");
    ASSERT_EQ (hid.getManufacturerString (first, text, 64), 0);
    EXPECT_STREQ (text, L"Tolvermar Audio");
    // The length counts characters including the terminator: with 3, "A1B2" becomes 'A', '1' and
    // the terminator.
    ASSERT_EQ (hid.getSerialNumberString (first, text, 3), 0);
    EXPECT_STREQ (text, L"A1") << "the string must be cut to fit, terminator included";
    ASSERT_NE (hid.getDeviceInfo (second), nullptr);
    EXPECT_STREQ (hid.getDeviceInfo (second)->serial_number, L"C3D4");

    EXPECT_EQ (open (L"nope"), nullptr);
    EXPECT_NE (std::wstring (hid.error (nullptr)).find (L"not found"), std::wstring::npos);
    EXPECT_EQ (hid.openPath ("/dev/hidraw-sim99"), nullptr);
    // The two handles are second and byPath; the failed opens before this line add none.
    EXPECT_EQ (daemon.bus.state ("C3D4")->openHandles, 2);
}

// As hidapi's hidraw backend keeps it: one error text for the process, which every enumeration
// and open replaces, whichever thread makes it. The library on a thread of its own would hide a
// caller that lets two of those calls overlap.
TEST_F (SimHidapiTest, TheErrorWithoutADeviceIsOneForTheWholeProcess)
{
    daemon.bus.plug ("A1B2");
    const auto missing = daemon.directory + "/hidraw-sim9";
    // Joined before the error is read, so the text was set by another thread yet no two calls
    // overlap.
    std::thread ([this, &missing]
                 { EXPECT_EQ (hid.openPath (missing.c_str()), nullptr); })
        .join();
    EXPECT_NE (std::wstring (hid.error (nullptr)).find (L"hidraw-sim9"), std::wstring::npos) << hid.error (nullptr);

    std::thread ([this]
                 { EXPECT_EQ (enumerate().size(), 1u); })
        .join();
    // An enumeration that succeeds also replaces the text, so the failure of the open above is
    // gone.
    EXPECT_STREQ (hid.error (nullptr), L"Success");

    // The unit's path names the file that stands for its device node, in the daemon's folder.
    const auto path = enumerate()[0].path;
    EXPECT_EQ (path, daemon.directory + "/hidraw-sim0");
    EXPECT_TRUE (std::filesystem::is_regular_file (path));
}

TEST_F (SimHidapiTest, WritesReachTheUnitAndTheStateReplyIsExactlyItsState)
{
    daemon.bus.plug ("A1B2");
    auto* device = open();
    ASSERT_NE (device, nullptr);

    EXPECT_EQ (write (device, { 0x02, 0x03, 0x19 }), 3);
    // Index 0x30 (48) lies beyond the 37 steps. The unit keeps it under otherValues, and the state
    // reply stays at 38 bytes without it.
    EXPECT_EQ (write (device, { 0x02, 0x30, 0x01 }), 3);
    EXPECT_EQ (write (device, { 0x02, 0xFF, 0xFF }), 3);

    const auto reply = read (device, 1000);
    ASSERT_TRUE (reply.has_value());
    Bytes expected { wire::fullStateReportId };
    const auto s = daemon.bus.state ("A1B2");
    expected.insert (expected.end(), s->steps.begin(), s->steps.end());
    EXPECT_EQ (*reply, expected);
    EXPECT_EQ (s->steps[3], 0x19);
    EXPECT_EQ (s->otherValues, (std::map<int, int> { { 0x30, 1 } }));

    const auto log = daemon.bus.log ("A1B2");
    ASSERT_EQ (log->size(), 3u);
    // The state request is logged like any other write, as the third entry.
    EXPECT_EQ ((*log)[2].bytes, (Bytes { 0x02, 0xFF, 0xFF }));
}

TEST_F (SimHidapiTest, TimedReadReturnsZeroAfterAtLeastTheTimeAsked)
{
    daemon.bus.plug ("A1B2");
    auto* device = open();
    ASSERT_NE (device, nullptr);

    for (int ms : { 0, 10, 50 })
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (read (device, ms), Bytes());
        EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (ms));
    }

    // Non-blocking mode changes hid_read, which otherwise waits without end: with nothing queued
    // it must now return 0 at once.
    ASSERT_EQ (hid.setNonblocking (device, 1), 0);
    Bytes buffer (38);
    EXPECT_EQ (hid.read (device, buffer.data(), buffer.size()), 0);
}

TEST_F (SimHidapiTest, BlockingReadEndsWhenDataArrivesWithoutBlockingOtherHandles)
{
    daemon.bus.plug ("A1B2");
    daemon.bus.plug ("C3D4");
    auto* a = open (L"A1B2");
    auto* c = open (L"C3D4");
    ASSERT_NE (a, nullptr);
    ASSERT_NE (c, nullptr);

    auto reader = readInAnotherThread (a, -1);

    ASSERT_EQ (reader.wait_for (20ms), std::future_status::timeout) << "read returned with nothing to read";
    // Made while the other thread is still inside its read, so a lock held across all handles for
    // the length of a read would stall this write.
    EXPECT_EQ (write (c, { 0x02, 0x03, 0x01 }), 3) << "a read blocked on one unit held up another";

    daemon.bus.turn ("A1B2", 7, 30);

    ASSERT_EQ (reader.wait_for (eventTimeout), std::future_status::ready);
    const auto [n, report] = reader.get();
    EXPECT_EQ (n, 3);
    EXPECT_EQ (report, (Bytes { wire::changeReportId, 7, 30 }));
}

// hidapi's maintainers' pattern: one thread blocks in hid_read_timeout on a handle while another
// makes every other call on it. A write must reach the unit at once, not when the read ends, and
// the read still returns what the unit sends meanwhile. Reads here wait up to 3 s: long enough that
// a write held up by the read shows as the read ending first.
TEST_F (SimHidapiTest, WriteWhileAReadIsBlockedOnTheSameHandleReachesTheUnitFirst)
{
    daemon.bus.plug ("A1B2");
    auto* device = open();
    ASSERT_NE (device, nullptr);
    auto reader = readInAnotherThread (device, 3000);
    ASSERT_EQ (reader.wait_for (50ms), std::future_status::timeout) << "read returned with nothing to read";

    EXPECT_EQ (write (device, { 0x02, 0x03, 0x07 }), 3);
    // A wait of zero only polls. The reader must still be waiting after the write has returned,
    // which rules out a write that was queued behind the read.
    EXPECT_EQ (reader.wait_for (0s), std::future_status::timeout) << "the write waited for the read to end";
    const auto log = daemon.bus.log ("A1B2");
    ASSERT_EQ (log->size(), 1u);
    EXPECT_EQ ((*log)[0].bytes, (Bytes { 0x02, 0x03, 0x07 }));
    EXPECT_EQ (daemon.bus.state ("A1B2")->steps[3], 7);
    // The handle's error text reflects the finished write, even with a read still pending on the
    // same handle.
    EXPECT_EQ (hid.error (device), std::wstring (L"Success"));

    // The read still waits for the unit, and returns the report of a knob turned now.
    daemon.bus.turn ("A1B2", 5, 11);
    ASSERT_EQ (reader.wait_for (eventTimeout), std::future_status::ready);
    EXPECT_EQ (reader.get(), std::make_pair (3, Bytes { wire::changeReportId, 5, 11 }));
}

TEST_F (SimHidapiTest, StateRequestWrittenByOneThreadIsAnsweredToTheReadBlockedInAnother)
{
    daemon.bus.plug ("A1B2");
    // Turned before the handle is opened, so the state differs from a fresh unit but no change
    // report is queued that the blocked read would return instead of the state.
    daemon.bus.turn ("A1B2", 2, 33);
    auto* device = open();
    ASSERT_NE (device, nullptr);

    Bytes expected { wire::fullStateReportId };
    const auto steps = daemon.bus.state ("A1B2")->steps;
    expected.insert (expected.end(), steps.begin(), steps.end());

    // A timed read first, so a write held up by the read fails here instead of hanging;
    // then hid_read's endless wait.
    for (int ms : { 3000, -1 })
    {
        auto reader = readInAnotherThread (device, ms);
        ASSERT_EQ (reader.wait_for (50ms), std::future_status::timeout) << ms;

        EXPECT_EQ (write (device, { 0x02, 0xFF, 0xFF }), 3) << ms;
        ASSERT_EQ (reader.wait_for (eventTimeout), std::future_status::ready)
            << "the state report did not end the read (" << ms << " ms)";
        const auto [n, report] = reader.get();
        // Checked apart from the bytes: had the 3000 ms read simply timed out, n would be 0 here
        // although the future is ready.
        ASSERT_EQ (n, 38) << "the read ended without the state report (" << ms << " ms)";
        EXPECT_EQ (report, expected);
    }
}

TEST_F (SimHidapiTest, WritesFromTwoThreadsWhileAReadIsBlockedAllArriveInEachThreadsOrder)
{
    daemon.bus.plug ("A1B2");
    auto* device = open();
    ASSERT_NE (device, nullptr);
    auto reader = readInAnotherThread (device, 5000);
    ASSERT_EQ (reader.wait_for (50ms), std::future_status::timeout);

    constexpr int perThread = 50;
    // Returns how many of its writes failed. Each thread writes the values 0 to 49 under an index
    // of its own, so the log can be split by thread afterwards.
    const auto writeRun = [&] (uint8_t index)
    {
        int failures = 0;

        for (int value = 0; value < perThread; ++value)
            failures += write (device, { 0x02, index, (uint8_t) value }) != 3;

        return failures;
    };

    auto first = std::async (std::launch::async, writeRun, (uint8_t) 0x40);
    auto second = std::async (std::launch::async, writeRun, (uint8_t) 0x41);
    EXPECT_EQ (first.get(), 0);
    EXPECT_EQ (second.get(), 0);
    EXPECT_EQ (reader.wait_for (0s), std::future_status::timeout) << "the writes waited for the read to end";

    std::map<int, int> nextValue { { 0x40, 0 }, { 0x41, 0 } };

    const auto log = daemon.bus.log ("A1B2");

    for (auto& entry : *log)
    {
        ASSERT_EQ (entry.bytes.size(), 3u);
        // Each index has its own counter of the next value expected. A log of 40/0, 41/0, 40/1
        // passes, as the threads may interleave freely, while 40/1 before 40/0 fails. Lost or
        // repeated writes show here or in the totals below.
        EXPECT_EQ (entry.bytes[2], nextValue[entry.bytes[1]]++) << "index " << (int) entry.bytes[1];
    }

    EXPECT_EQ (nextValue, (std::map<int, int> { { 0x40, perThread }, { 0x41, perThread } }));

    // Ends the pending read with a real report, which also shows that 100 writes did not disturb
    // it.
    daemon.bus.turn ("A1B2", 0, 1);
    ASSERT_EQ (reader.wait_for (eventTimeout), std::future_status::ready);
    EXPECT_EQ (reader.get(), std::make_pair (3, Bytes { wire::changeReportId, 0, 1 }));
}

TEST_F (SimHidapiTest, UnplugFailsCallsAndDropsTheUnitUntilReplugged)
{
    daemon.bus.plug ("A1B2");
    auto* device = open();
    ASSERT_NE (device, nullptr);
    auto blocked = std::async (std::launch::async, [&]
                               { return read (device, -1); });
    ASSERT_EQ (blocked.wait_for (20ms), std::future_status::timeout);

    daemon.bus.unplug ("A1B2");

    ASSERT_EQ (blocked.wait_for (eventTimeout), std::future_status::ready);
    EXPECT_FALSE (blocked.get().has_value());
    EXPECT_EQ (write (device, { 0x02, 0x03, 0x05 }), -1);
    // A dead handle reports an error, not the empty result of a timeout.
    EXPECT_FALSE (read (device, 1000).has_value());
    EXPECT_NE (std::wstring (hid.error (device)), L"Success");
    EXPECT_TRUE (enumerate().empty());
    EXPECT_EQ (open(), nullptr);

    daemon.bus.plug ("A1B2");

    ASSERT_EQ (enumerate().size(), 1u);
    EXPECT_EQ (write (device, { 0x02, 0x03, 0x05 }), -1) << "an old handle came back to life";
    auto* reopened = open();
    ASSERT_NE (reopened, nullptr);
    EXPECT_EQ (write (reopened, { 0x02, 0x03, 0x05 }), 3);
    // The error text belongs to the handle: the write that just failed on the old one must not
    // show on the new one.
    EXPECT_EQ (hid.error (reopened), std::wstring (L"Success"));
}

// A daemon that stops (SIGSTOP) stands for a unit that stops answering: calls fail after their
// timeout instead of hanging, and once it runs again its late answers are taken in, in order,
// so the handle works again and no report the unit sent meanwhile is lost.
class SimHidapiStoppedDaemon : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (hid.library, nullptr) << ::dlerror();
        std::filesystem::create_directories (directory);
        // A process of its own, unlike the other fixture's daemon: stopping a daemon inside the
        // test process would stop the test along with it.
        server = spawnTool ({ "serve", "--dir", served, "--unit", "A1B2" }, directory + "/serve");
        ASSERT_GT (server, 0);
        // The daemon starts asynchronously, so hid_open below has to wait until it is serving.
        ASSERT_EQ (tool ({ "wait", "--timeout", "10000" }).exitCode, 0) << readFile (directory + "/serve.err");
        ::setenv (directoryEnvironmentVariable, served.c_str(), 1);
        ASSERT_EQ (hid.init(), 0);
        device = hid.open (unitVendorId, unitProductId, L"A1B2");
        ASSERT_NE (device, nullptr);
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early, with server possibly still -1. The check
        // matters: kill with -1 signals every process the user may signal, and with 0 the test's
        // own process group.
        if (server > 0)
        {
            ::kill (server, SIGCONT);

            // Closed between the two signals: the daemon has to be running again to take the
            // close, and must not be killed before it.
            if (device != nullptr)
                hid.close (device);

            ::kill (server, SIGKILL);
            // The process has to be gone before the folder holding its files is removed.
            waitForExit (server, 10000);
        }

        std::filesystem::remove_all (directory);
        ::unsetenv (directoryEnvironmentVariable);
    }

    ToolResult tool (std::vector<std::string> args)
    {
        // The folder option goes in front of the subcommand, so callers pass only the subcommand
        // and its arguments.
        args.insert (args.begin(), { "--dir", served });
        return runTool (args, directory + "/tool");
    }

    void stopDaemon()
    {
        ASSERT_EQ (::kill (server, SIGSTOP), 0);
        // kill returns once the signal is sent, not once the process has stopped. Without this
        // wait the daemon could still answer the next call.
        ASSERT_TRUE (waitUntilStopped (server)) << "the daemon did not stop";
    }

    // Returns the count beside the bytes, since an error (-1) and a timeout (0) both leave the
    // bytes empty.
    std::pair<int, Bytes> readReport (int ms)
    {
        Bytes buffer (38);
        const int n = hid.readTimeout (device, buffer.data(), buffer.size(), ms);
        buffer.resize ((size_t) std::max (n, 0));
        return std::make_pair (n, buffer);
    }

    int write (const Bytes& report)
    {
        return hid.write (device, report.data(), report.size());
    }

    const HidApi& hid = HidApi::get();
    // The process ID keeps test processes that run at the same time out of each other's folder.
    // Declared before served, which is built from it.
    const std::string directory = (std::filesystem::temp_directory_path() / ("kx7sim-stopped-" + std::to_string (::getpid()))).string();
    const std::string served = directory + "/d";
    pid_t server = -1;
    hid_device* device = nullptr;
};

TEST_F (SimHidapiStoppedDaemon, CallsFailInTimeAndTheHandleWorksAgainWithNothingLost)
{
    // The unit has sent a report when it stops; the read asking for it gets no answer in time.
    ASSERT_EQ (tool ({ "inject", "A1B2", "030305" }).exitCode, 0);
    stopDaemon();
    // Even a read of 0 ms must fail here. Returning 0 would claim that the unit had nothing to
    // send, when in fact the daemon gave no answer.
    EXPECT_EQ (readReport (0).first, -1);
    EXPECT_NE (std::wstring (hid.error (device)), L"Success");
    ASSERT_EQ (::kill (server, SIGCONT), 0);

    // Running again: the report comes, once, and the next answers belong to the next requests.
    EXPECT_EQ (readReport (1000).second, (Bytes { 0x03, 0x03, 0x05 }));
    // The report must not come a second time, once as the late answer to the failed read and once
    // more for the new one.
    EXPECT_EQ (readReport (50).first, 0);
    // Getting 3 back shows that the write took its own answer and not one left over from the
    // reads.
    EXPECT_EQ (write ({ 0x02, 0x04, 0x06 }), 3);
    // The bus lives in another process here, so its log is fetched through the tool and searched
    // as text.
    const auto log = tool ({ "log", "A1B2" }).out;
    EXPECT_NE (log.find (" 02 04 06"), std::string::npos) << log;
}

// The same with the read blocked in one thread and the write in another: each call fails in its
// own time, and the state request the stopped daemon took in late is answered to the next read.
TEST_F (SimHidapiStoppedDaemon, AReadBlockedInOneThreadAndAWriteInAnotherBothRecover)
{
    auto reader = std::async (std::launch::async, [this]
                              { return readReport (1000); });
    // The read must already be under way when the daemon stops, so that it is caught waiting for
    // its answer.
    ASSERT_EQ (reader.wait_for (50ms), std::future_status::timeout);
    stopDaemon();

    auto writer = std::async (std::launch::async, [this]
                              { return write ({ 0x02, 0xFF, 0xFF }); });
    ASSERT_EQ (writer.wait_for (20s), std::future_status::ready);
    // A failed write does not prove that the unit missed it: these bytes are still taken in after
    // SIGCONT, as the checks below show.
    EXPECT_EQ (writer.get(), -1);
    ASSERT_EQ (reader.wait_for (20s), std::future_status::ready);
    EXPECT_EQ (reader.get().first, -1);
    ASSERT_EQ (::kill (server, SIGCONT), 0);

    // The write went out once the daemon ran again, and its answer is the next report read.
    const auto [n, report] = readReport (2000);
    EXPECT_EQ (n, 38);
    // Guards the index: an empty report gives -1, which no report ID can equal, so the test fails
    // cleanly without reading past the end.
    EXPECT_EQ (report.empty() ? -1 : report[0], wire::fullStateReportId);
    // One request gives one reply, although the write had been reported as failed.
    EXPECT_EQ (readReport (50).first, 0);
    EXPECT_EQ (write ({ 0x02, 0x04, 0x06 }), 3);
    EXPECT_EQ (hid.error (device), std::wstring (L"Success"));
    const auto log = tool ({ "log", "A1B2" }).out;
    EXPECT_NE (log.find (" 02 ff ff\n"), std::string::npos) << log;
    EXPECT_NE (log.find (" 02 04 06"), std::string::npos) << log;
}

TEST_F (SimHidapiTest, InjectedFaultsShowThroughTheLibrary)
{
    daemon.bus.plug ("A1B2");
    auto* device = open();
    ASSERT_NE (device, nullptr);

    // Each count covers a single call, so the first write and the first read fail and the next of
    // each goes through.
    daemon.bus.failWrites ("A1B2", 1);
    daemon.bus.failReads ("A1B2", 1);
    EXPECT_EQ (write (device, { 0x02, 0x03, 0x05 }), -1);
    EXPECT_EQ (write (device, { 0x02, 0x03, 0x05 }), 3);
    EXPECT_FALSE (read (device, 0).has_value());
    // Nothing is queued, so the read that works again returns an empty report, not an error.
    EXPECT_EQ (read (device, 0), Bytes());

    daemon.bus.inject ("A1B2", { 0x03, 0x40, 0x29 });
    EXPECT_EQ (read (device, 1000), (Bytes { 0x03, 0x40, 0x29 }));
    daemon.bus.inject ("A1B2", { 0x01, 0x02, 0x03, 0x04 });
    // A buffer of 2 bytes gets the first 2 of the 4 injected.
    EXPECT_EQ (read (device, 1000, 2), (Bytes { 0x01, 0x02 }));
}

TEST_F (SimHidapiTest, CloseReleasesTheHandleAtOnce)
{
    daemon.bus.plug ("A1B2");
    auto* device = open();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (daemon.bus.state ("A1B2")->openHandles, 1);

    close (device);
    // Checked without any wait, so the daemon must have released the handle by the time hid_close
    // returns.
    EXPECT_EQ (daemon.bus.state ("A1B2")->openHandles, 0);
    // Closing a null handle must do nothing.
    hid.close (nullptr);
}

TEST_F (SimHidapiTest, WithoutADaemonEnumerationIsEmptyAndOpenFails)
{
    // With a unit plugged, an empty list can only come from the library not reaching the daemon.
    daemon.bus.plug ("A1B2");

    // The variable changes after hid_init has run, so the library has to look at it again on later
    // calls and not keep the folder it saw first.
    for (const char* directory : { "/nonexistent/kx7", "" })
    {
        ::setenv (directoryEnvironmentVariable, directory, 1);
        EXPECT_TRUE (enumerate().empty()) << directory;
        EXPECT_EQ (open(), nullptr);
        EXPECT_EQ (hid.openPath ("/dev/hidraw-sim0"), nullptr);
        EXPECT_NE (std::wstring (hid.error (nullptr)), L"Success");
    }

    ::unsetenv (directoryEnvironmentVariable);
    EXPECT_TRUE (enumerate().empty());
    EXPECT_EQ (open(), nullptr);
}

TEST_F (SimHidapiTest, PreloadingTakesOverAProgramLinkedAgainstRealHidapi)
{
    daemon.bus.plug ("A1B2");

    // In a sanitizer build the sanitizer's runtime comes first, as it insists.
    const std::string command = "LD_PRELOAD='" KX7_SIM_PRELOAD "' "
                                + std::string (directoryEnvironmentVariable)
                                + "='" + daemon.directory + "' '" KX7_SIM_PROBE "' 2>&1";
    // popen runs the command in a shell, and the two assignments in front apply to the probe
    // alone, so this process is not preloaded. Error output is merged in, so that it shows up when
    // a check fails.
    FILE* pipe = ::popen (command.c_str(), "r");
    ASSERT_NE (pipe, nullptr);

    std::string output;
    char buffer[256];

    // Reads until the probe closes its output. Closing the pipe earlier could cut the probe off
    // while it is still printing.
    while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
        output += buffer;

    const int status = ::pclose (pipe);
    // The exit code is valid only after a normal exit, so that is tested first. The probe returns
    // 1, 2 or 3 when its init, open or writes fail, and 0 only after the whole run.
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << output;
    EXPECT_NE (output.find ("device A1B2 Quorlan_KX7"), std::string::npos) << output;
    EXPECT_NE (output.find ("state 38 bytes"), std::string::npos) << output;

    const auto log = daemon.bus.log ("A1B2");
    // The probe's two writes, control 3 set to 0x14 and then the state request, arrived at this
    // daemon's unit and not at the real library.
    ASSERT_EQ (log->size(), 2u);
    EXPECT_EQ ((*log)[0].bytes, (Bytes { 0x02, 0x03, 0x14 }));
}
