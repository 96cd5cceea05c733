/*
    hidapi's C API over the units of a running kx7-sim daemon. Loaded with LD_PRELOAD into a
    program linked against the real hidapi (or, built as hidapi.dll, put beside a Windows program),
    these definitions take the place of the real ones.
    Every device call becomes one request on one of the handle's own two sockets to the daemon:
    reads on one, every other call on the other, so that a write never waits for a read.
*/

#include "SimProtocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>

#pragma GCC visibility push(default)
#include <hidapi/hidapi.h>
#pragma GCC visibility pop

using namespace kx7sim;

namespace
{
/** One of a handle's connections to the daemon, and the answers the daemon still owes on it. */
struct Link
{
    Link (SocketHandle s, bool readsReports)
        : channel (s),
          carriesReports (readsReports)
    {
    }

    LineChannel channel;
    std::mutex lock; // one request at a time on this connection
    const bool carriesReports;

    // A stopped daemon answers the requests we gave up waiting for once it runs again, in order,
    // before anything newer. This many are owed ...
    int owedReplies = 0;
    // ... and the reports that came in owed answers to reads, for the next reads.
    std::deque<std::vector<uint8_t>> carriedReports;
};
} // namespace

struct hid_device_
{
    hid_device_ (SocketHandle callsSocket, SocketHandle readsSocket)
        : calls (callsSocket, false),
          reads (readsSocket, true)
    {
    }

    ~hid_device_()
    {
        if (info != nullptr)
            hid_free_enumeration (info);
    }

    // hidapi lets one thread wait in a read while another makes every other call on the handle.
    // Reads have a connection of their own, attached to the handle opened on the other, so a
    // write goes out at once however long a read waits. Two writes, or two reads, still queue.
    Link calls; // open, write, close
    Link reads;
    DeviceInfo description;
    std::atomic<bool> nonBlocking { false };

    std::mutex lock; // the error text and the device info, which both threads may touch
    std::wstring error;
    hid_device_info* info = nullptr;
};

namespace
{
// Slack on top of a read's own timeout before we give up on a silent daemon.
constexpr int replySlackMs = 2000;

/** How long a write, open, close or enumeration waits for the daemon: controlTimeoutMs, or
    $KX7_SIM_CONTROL_TIMEOUT_MS, so that a test can make a stuck unit hold a call as long as a
    real system may take to give up on one. */
int controlTimeout()
{
    static const int timeoutMs = []
    {
        const char* value = std::getenv ("KX7_SIM_CONTROL_TIMEOUT_MS");
        const auto parsed = value != nullptr ? std::atoi (value) : 0;
        return parsed > 0 ? parsed : kx7sim::controlTimeoutMs;
    }();

    return timeoutMs;
}

const wchar_t* errorText (const std::wstring& text)
{
    return text.empty() ? L"Success" : text.c_str();
}

char* duplicate (const std::string& text)
{
    auto* copy = static_cast<char*> (std::malloc (text.size() + 1));

    if (copy != nullptr)
        std::memcpy (copy, text.c_str(), text.size() + 1);

    return copy;
}

wchar_t* duplicate (const std::wstring& text)
{
    auto* copy = static_cast<wchar_t*> (std::malloc ((text.size() + 1) * sizeof (wchar_t)));

    if (copy != nullptr)
        std::wmemcpy (copy, text.c_str(), text.size() + 1);

    return copy;
}

// hidapi's hidraw backend keeps one error text for the whole process, with no lock: hid_init,
// hid_enumerate and hid_open_path free it and put a new one in its place, and hid_error (NULL)
// returns the pointer as it is. Kept the same here, so that a program calling them from two
// threads at once is caught by the thread sanitizer against the simulated unit as it would
// misbehave against the real library.
wchar_t* lastGlobalError = nullptr;

void registerGlobalError (const std::wstring& text)
{
    std::free (lastGlobalError);
    lastGlobalError = text.empty() ? nullptr : duplicate (text);
}

hid_device_info* makeInfo (const DeviceInfo& d)
{
    auto* info = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));

    if (info == nullptr)
        return nullptr;

    info->path = duplicate (d.path);
    info->vendor_id = d.vendorId;
    info->product_id = d.productId;
    info->serial_number = duplicate (widen (d.serialNumber));
    info->release_number = unitReleaseNumber;
    info->manufacturer_string = duplicate (widen (d.manufacturer));
    info->product_string = duplicate (widen (d.product));
    info->usage_page = 0xFF00; // vendor-defined
    info->usage = 0x01;
    info->interface_number = 0;
    info->next = nullptr;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

/** Takes in the owed answers first; false if one is still missing. Caller holds link.lock. */
bool collectOwedReplies (Link& link, int timeoutMs)
{
    while (link.owedReplies > 0)
    {
        const auto line = link.channel.readLine (timeoutMs);

        if (! line)
            return false;

        // A report in a late answer to a read is the unit's, and is read next; nothing is lost.
        if (link.carriesReports && line->rfind ("ok ", 0) == 0)
            if (auto bytes = parseHex (line->substr (3)); bytes && ! bytes->empty())
                link.carriedReports.push_back (std::move (*bytes));

        --link.owedReplies;
    }

    return true;
}

void setError (hid_device* dev, std::wstring text)
{
    std::lock_guard<std::mutex> lock (dev->lock);
    dev->error = std::move (text);
}

/** What is left of timeoutMs (-1: no limit) since start. */
int remainingMs (std::chrono::steady_clock::time_point start, int timeoutMs)
{
    if (timeoutMs < 0)
        return -1;

    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    return std::max (0, timeoutMs - (int) spent);
}

/** One request on one of a handle's connections, after the answers the daemon still owes on it, all
    within timeoutMs (-1: no limit), as a call on a real device has one limit. Caller holds link.lock. */
Reply handleExchange (Link& link, const std::string& request, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();

    if (! collectOwedReplies (link, timeoutMs))
    {
        Reply reply;
        reply.text = "no reply from the simulator daemon";
        return reply;
    }

    auto reply = exchange (link.channel, request, false, remainingMs (start, timeoutMs));

    if (reply.unanswered)
        ++link.owedReplies;

    return reply;
}

/** A connection to the daemon named by $KX7_SIM_DIR, or invalidSocket with the reason in hid_error (NULL). */
SocketHandle connectOrExplain()
{
    const auto s = connectToDaemon (directoryFromEnvironment());

    if (s == invalidSocket)
        registerGlobalError (L"No simulated units: no kx7-sim daemon at $KX7_SIM_DIR");

    return s;
}

hid_device* openWith (const std::string& request)
{
    const auto callsSocket = connectOrExplain();

    if (callsSocket == invalidSocket)
        return nullptr;

    const auto readsSocket = connectOrExplain();

    if (readsSocket == invalidSocket)
    {
        closeSocket (callsSocket);
        return nullptr;
    }

    auto device = std::make_unique<hid_device_> (callsSocket, readsSocket);
    const auto reply = exchange (device->calls.channel, request, false, controlTimeout());

    if (! reply.ok)
    {
        registerGlobalError (widen (reply.text));
        return nullptr;
    }

    // "HANDLE PATH VID PID SERIAL MANUFACTURER PRODUCT"
    const auto space = reply.text.find (' ');
    auto description = space == std::string::npos ? std::nullopt : parseDeviceInfo (reply.text.substr (space + 1));

    if (! description)
    {
        registerGlobalError (L"Malformed reply from the kx7-sim daemon");
        return nullptr;
    }

    // Dropping the device on a failure here ends its connections, and the daemon closes the handle.
    const auto attached = exchange (device->reads.channel, "attach " + reply.text.substr (0, space), false, controlTimeout());

    if (! attached.ok)
    {
        registerGlobalError (widen (attached.text));
        return nullptr;
    }

    device->description = *description;
    return device.release();
}

int copyString (hid_device* dev, const std::string& text, wchar_t* string, size_t maxlen)
{
    if (dev == nullptr || string == nullptr || maxlen == 0)
        return -1;

    std::wcsncpy (string, widen (text).c_str(), maxlen);
    string[maxlen - 1] = L'\0';
    return 0;
}

int unsupported (hid_device* dev)
{
    if (dev != nullptr)
        setError (dev, L"Not supported by the simulated unit");

    return -1;
}
} // namespace

extern "C"
{

    int HID_API_EXPORT HID_API_CALL hid_init (void)
    {
        registerGlobalError ({});
        return 0;
    }

    int HID_API_EXPORT HID_API_CALL hid_exit (void)
    {
        registerGlobalError ({});
        return 0;
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id, unsigned short product_id)
    {
        hid_init();
        const auto s = connectOrExplain();

        if (s == invalidSocket)
            return nullptr;

        LineChannel channel (s);
        const auto reply = exchange (channel, "enumerate " + hex16 (vendor_id) + " " + hex16 (product_id), true, controlTimeout());

        if (! reply.ok)
        {
            registerGlobalError (widen (reply.text));
            return nullptr;
        }

        hid_device_info* first = nullptr;
        hid_device_info** link = &first;

        for (auto& line : reply.lines)
        {
            if (auto description = parseDeviceInfo (line))
            {
                if (auto* info = makeInfo (*description))
                {
                    *link = info;
                    link = &info->next;
                }
            }
        }

        if (first == nullptr)
            registerGlobalError (L"No HID devices with requested VID/PID found in the system.");

        return first;
    }

    void HID_API_EXPORT HID_API_CALL hid_free_enumeration (struct hid_device_info* devs)
    {
        while (devs != nullptr)
        {
            auto* next = devs->next;
            std::free (devs->path);
            std::free (devs->serial_number);
            std::free (devs->manufacturer_string);
            std::free (devs->product_string);
            std::free (devs);
            devs = next;
        }
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open (unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
    {
        std::optional<std::string> serial;

        hid_init();

        if (serial_number != nullptr && ! (serial = narrow (serial_number)))
        {
            registerGlobalError (L"Serial numbers of simulated units are ASCII");
            return nullptr;
        }

        return openWith ("open " + hex16 (vendor_id) + " " + hex16 (product_id) + " " + (serial ? encodeText (*serial) : "*"));
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
    {
        hid_init();

        if (path == nullptr)
        {
            registerGlobalError (L"No path given");
            return nullptr;
        }

        return openWith ("open-path " + encodeText (path));
    }

    int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
    {
        if (dev == nullptr)
            return -1;

        if (data == nullptr || length == 0)
        {
            setError (dev, L"Nothing to write");
            return -1;
        }

        Reply reply;

        {
            std::lock_guard<std::mutex> lock (dev->calls.lock);
            reply = handleExchange (dev->calls, "write " + toHex ({ data, data + length }), controlTimeout());
        }

        const auto written = reply.ok ? parseInteger (reply.text, 0, (long) length) : std::nullopt;

        if (! written)
        {
            setError (dev, reply.ok ? L"Malformed reply from the kx7-sim daemon" : widen (reply.text));
            return -1;
        }

        setError (dev, {});
        return (int) *written;
    }

    int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
    {
        if (dev == nullptr)
            return -1;

        if (data == nullptr || length == 0)
        {
            setError (dev, L"No buffer to read into");
            return -1;
        }

        std::lock_guard<std::mutex> lock (dev->reads.lock);
        auto& link = dev->reads;
        const int ms = milliseconds < 0 ? -1 : milliseconds;
        const int replyTimeoutMs = ms < 0 ? -1 : ms + replySlackMs;
        const auto start = std::chrono::steady_clock::now();

        if (! collectOwedReplies (link, replyTimeoutMs))
        {
            setError (dev, L"no reply from the simulator daemon");
            return -1;
        }

        if (! link.carriedReports.empty())
        {
            const auto report = std::move (link.carriedReports.front());
            link.carriedReports.pop_front();
            const auto n = std::min (length, report.size());
            std::memcpy (data, report.data(), n);
            setError (dev, {});
            return (int) n;
        }

        const auto request = "read " + std::to_string (std::min<size_t> (length, 65536)) + " " + std::to_string (ms);
        const auto reply = handleExchange (link, request, remainingMs (start, replyTimeoutMs));

        if (! reply.ok)
        {
            setError (dev, widen (reply.text));
            return -1;
        }

        auto bytes = parseHex (reply.text);

        if (! bytes || bytes->size() > length)
        {
            setError (dev, L"Malformed reply from the kx7-sim daemon");
            return -1;
        }

        if (! bytes->empty())
            std::memcpy (data, bytes->data(), bytes->size());

        setError (dev, {});
        return (int) bytes->size();
    }

    int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
    {
        if (dev == nullptr)
            return -1;

        return hid_read_timeout (dev, data, length, dev->nonBlocking ? 0 : -1);
    }

    int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
    {
        if (dev == nullptr)
            return -1;

        dev->nonBlocking = nonblock != 0;
        return 0;
    }

    int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device* dev, const unsigned char*, size_t)
    {
        return unsupported (dev);
    }

    int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device* dev, unsigned char*, size_t)
    {
        return unsupported (dev);
    }

    int HID_API_EXPORT HID_API_CALL hid_get_input_report (hid_device* dev, unsigned char*, size_t)
    {
        return unsupported (dev);
    }

    void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
    {
        if (dev == nullptr)
            return;

        {
            // Waits for the daemon to let go of the handle, so a close is complete when it returns.
            // No read runs now (hidapi's callers see to that); the reading connection just ends.
            std::lock_guard<std::mutex> lock (dev->calls.lock);
            handleExchange (dev->calls, "close", controlTimeout());
        }

        delete dev;
    }

    int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        return copyString (dev, dev != nullptr ? dev->description.manufacturer : std::string(), string, maxlen);
    }

    int HID_API_EXPORT_CALL hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        return copyString (dev, dev != nullptr ? dev->description.product : std::string(), string, maxlen);
    }

    int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        return copyString (dev, dev != nullptr ? dev->description.serialNumber : std::string(), string, maxlen);
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info (hid_device* dev)
    {
        if (dev == nullptr)
            return nullptr;

        std::lock_guard<std::mutex> lock (dev->lock);

        if (dev->info == nullptr)
            dev->info = makeInfo (dev->description);

        return dev->info;
    }

    int HID_API_EXPORT_CALL hid_get_indexed_string (hid_device* dev, int, wchar_t*, size_t)
    {
        return unsupported (dev);
    }

    HID_API_EXPORT const wchar_t* HID_API_CALL hid_error (hid_device* dev)
    {
        if (dev == nullptr)
            return lastGlobalError != nullptr ? lastGlobalError : L"Success";

        std::lock_guard<std::mutex> lock (dev->lock);
        return errorText (dev->error);
    }

    HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version (void)
    {
        static const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
        return &version;
    }

    HID_API_EXPORT const char* HID_API_CALL hid_version_str (void)
    {
        return HID_API_VERSION_STR;
    }

} // extern "C"
