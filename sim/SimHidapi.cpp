/*
    hidapi's C API over the units of a running kx7-sim daemon. Loaded with LD_PRELOAD into a
    program linked against the real hidapi, these definitions take the place of the real ones.
    Every device call becomes one request on the handle's own socket to the daemon.
*/

#include "SimProtocol.h"

#include <algorithm>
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

struct hid_device_
{
    explicit hid_device_ (int fd) : channel (fd) {}

    ~hid_device_()
    {
        if (info != nullptr)
            hid_free_enumeration (info);
    }

    LineChannel channel;
    std::mutex lock; // one request at a time on this handle's socket
    DeviceInfo description;
    hid_device_info* info = nullptr;
    std::wstring error;
    bool nonBlocking = false;

    // A stopped daemon answers the requests we gave up waiting for once it runs again, in order,
    // before anything newer. These are the kinds of those requests (true for a read) ...
    std::deque<bool> owedReplies;
    // ... and the reports that came in the owed answers to reads, for the next reads.
    std::deque<std::vector<uint8_t>> carriedReports;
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

// Per thread, so the pointer hid_error (NULL) returns stays valid for its caller.
thread_local std::wstring globalError;

const wchar_t* errorText (const std::wstring& text)
{
    return text.empty() ? L"Success" : text.c_str();
}

wchar_t* duplicate (const std::wstring& text)
{
    auto* copy = static_cast<wchar_t*> (std::malloc ((text.size() + 1) * sizeof (wchar_t)));

    if (copy != nullptr)
        std::wmemcpy (copy, text.c_str(), text.size() + 1);

    return copy;
}

hid_device_info* makeInfo (const DeviceInfo& d)
{
    auto* info = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));

    if (info == nullptr)
        return nullptr;

    info->path = strdup (d.path.c_str());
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

/** Takes in the owed answers first; false if one is still missing. Caller holds dev->lock. */
bool collectOwedReplies (hid_device* dev, int timeoutMs)
{
    while (! dev->owedReplies.empty())
    {
        const auto line = dev->channel.readLine (timeoutMs);

        if (! line)
            return false;

        // A report in a late answer to a read is the unit's, and is read next; nothing is lost.
        if (dev->owedReplies.front() && line->rfind ("ok ", 0) == 0)
            if (auto bytes = parseHex (line->substr (3)); bytes && ! bytes->empty())
                dev->carriedReports.push_back (std::move (*bytes));

        dev->owedReplies.pop_front();
    }

    return true;
}

/** What is left of timeoutMs (-1: no limit) since start. */
int remainingMs (std::chrono::steady_clock::time_point start, int timeoutMs)
{
    if (timeoutMs < 0)
        return -1;

    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    return std::max (0, timeoutMs - (int) spent);
}

/** One request on a device handle, after the answers the daemon still owes it, all within
    timeoutMs (-1: no limit), as a call on a real device has one limit. Caller holds dev->lock. */
Reply handleExchange (hid_device* dev, const std::string& request, bool isRead, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();

    if (! collectOwedReplies (dev, timeoutMs))
    {
        Reply reply;
        reply.text = "no reply from the simulator daemon";
        return reply;
    }

    auto reply = exchange (dev->channel, request, false, remainingMs (start, timeoutMs));

    if (reply.unanswered)
        dev->owedReplies.push_back (isRead);

    return reply;
}

/** A connection to the daemon named by $KX7_SIM_DIR, or -1 with the reason in hid_error (NULL). */
int connectOrExplain()
{
    const int fd = connectToDaemon (directoryFromEnvironment());

    if (fd < 0)
        globalError = L"No simulated units: no kx7-sim daemon at $KX7_SIM_DIR";

    return fd;
}

hid_device* openWith (const std::string& request)
{
    const int fd = connectOrExplain();

    if (fd < 0)
        return nullptr;

    auto device = std::make_unique<hid_device_> (fd);
    const auto reply = exchange (device->channel, request, false, controlTimeout());

    if (! reply.ok)
    {
        globalError = widen (reply.text);
        return nullptr;
    }

    // "HANDLE PATH VID PID SERIAL MANUFACTURER PRODUCT"
    const auto space = reply.text.find (' ');
    auto description = space == std::string::npos ? std::nullopt : parseDeviceInfo (reply.text.substr (space + 1));

    if (! description)
    {
        globalError = L"Malformed reply from the kx7-sim daemon";
        return nullptr;
    }

    device->description = *description;
    globalError.clear();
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
    {
        std::lock_guard<std::mutex> lock (dev->lock);
        dev->error = L"Not supported by the simulated unit";
    }

    return -1;
}
} // namespace

extern "C"
{

    int HID_API_EXPORT HID_API_CALL hid_init (void)
    {
        return 0;
    }

    int HID_API_EXPORT HID_API_CALL hid_exit (void)
    {
        globalError.clear();
        return 0;
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id, unsigned short product_id)
    {
        const int fd = connectOrExplain();

        if (fd < 0)
            return nullptr;

        LineChannel channel (fd);
        const auto reply = exchange (channel, "enumerate " + hex16 (vendor_id) + " " + hex16 (product_id), true, controlTimeout());

        if (! reply.ok)
        {
            globalError = widen (reply.text);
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

        globalError = first == nullptr ? L"No HID devices with requested VID/PID found in the system." : L"";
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

        if (serial_number != nullptr && ! (serial = narrow (serial_number)))
        {
            globalError = L"Serial numbers of simulated units are ASCII";
            return nullptr;
        }

        return openWith ("open " + hex16 (vendor_id) + " " + hex16 (product_id) + " " + (serial ? encodeText (*serial) : "*"));
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
    {
        if (path == nullptr)
        {
            globalError = L"No path given";
            return nullptr;
        }

        return openWith ("open-path " + encodeText (path));
    }

    int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
    {
        if (dev == nullptr)
            return -1;

        std::lock_guard<std::mutex> lock (dev->lock);

        if (data == nullptr || length == 0)
        {
            dev->error = L"Nothing to write";
            return -1;
        }

        const auto reply = handleExchange (dev, "write " + toHex ({ data, data + length }), false, controlTimeout());

        if (! reply.ok)
        {
            dev->error = widen (reply.text);
            return -1;
        }

        dev->error.clear();
        auto written = parseInteger (reply.text, 0, (long) length);
        return written ? (int) *written : -1;
    }

    int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
    {
        if (dev == nullptr)
            return -1;

        std::lock_guard<std::mutex> lock (dev->lock);

        if (data == nullptr || length == 0)
        {
            dev->error = L"No buffer to read into";
            return -1;
        }

        const int ms = milliseconds < 0 ? -1 : milliseconds;
        const int replyTimeoutMs = ms < 0 ? -1 : ms + replySlackMs;
        const auto start = std::chrono::steady_clock::now();

        if (! collectOwedReplies (dev, replyTimeoutMs))
        {
            dev->error = L"no reply from the simulator daemon";
            return -1;
        }

        if (! dev->carriedReports.empty())
        {
            const auto report = std::move (dev->carriedReports.front());
            dev->carriedReports.pop_front();
            const auto n = std::min (length, report.size());
            std::memcpy (data, report.data(), n);
            dev->error.clear();
            return (int) n;
        }

        const auto request = "read " + std::to_string (std::min<size_t> (length, 65536)) + " " + std::to_string (ms);
        const auto reply = handleExchange (dev, request, true, remainingMs (start, replyTimeoutMs));

        if (! reply.ok)
        {
            dev->error = widen (reply.text);
            return -1;
        }

        auto bytes = parseHex (reply.text);

        if (! bytes || bytes->size() > length)
        {
            dev->error = L"Malformed reply from the kx7-sim daemon";
            return -1;
        }

        if (! bytes->empty())
            std::memcpy (data, bytes->data(), bytes->size());

        dev->error.clear();
        return (int) bytes->size();
    }

    int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
    {
        if (dev == nullptr)
            return -1;

        bool nonBlocking;

        {
            std::lock_guard<std::mutex> lock (dev->lock);
            nonBlocking = dev->nonBlocking;
        }

        return hid_read_timeout (dev, data, length, nonBlocking ? 0 : -1);
    }

    int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
    {
        if (dev == nullptr)
            return -1;

        std::lock_guard<std::mutex> lock (dev->lock);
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
            std::lock_guard<std::mutex> lock (dev->lock);
            handleExchange (dev, "close", false, controlTimeout());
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
            return errorText (globalError);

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
