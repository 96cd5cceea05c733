// Built for Windows against the simulated unit's hidapi.dll and run under Wine, with a Linux
// kx7-sim daemon behind $KX7_SIM_DIR: lists SIM1, opens it by the path it was listed under,
// sets a control, reads the state back and fails an open of a unit that is not there.
// With --expect-none (a directory whose daemon cannot be reached) it checks that nothing is
// listed and every open fails at once, with a reason.

#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace
{
int failures = 0;

void check (bool condition, const char* what)
{
    std::printf ("%s %s\n", condition ? "ok  " : "FAIL", what);
    failures += condition ? 0 : 1;
}

bool hasReason (const wchar_t* error)
{
    return error != nullptr && std::wcslen (error) > 0 && std::wcscmp (error, L"Success") != 0;
}

int expectNone()
{
    check (hid_init() == 0, "hid_init");
    auto* devices = hid_enumerate (0, 0);
    check (devices == nullptr, "nothing is listed");
    hid_free_enumeration (devices);
    check (hid_open (0x2F47, 0x0701, nullptr) == nullptr, "an open fails");
    check (hasReason (hid_error (nullptr)), "hid_error gives the reason");
    hid_exit();
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::strcmp (argv[1], "--expect-none") == 0)
        return expectNone();

    check (hid_init() == 0, "hid_init");

    std::string path;
    auto* devices = hid_enumerate (0x2F47, 0x0701);

    for (auto* d = devices; d != nullptr; d = d->next)
    {
        if (d->serial_number != nullptr && std::wcscmp (d->serial_number, L"SIM1") == 0)
        {
            path = d->path;
            check (d->manufacturer_string != nullptr && std::wcscmp (d->manufacturer_string, L"Tolvermar Audio") == 0,
                   "SIM1's manufacturer");
            check (d->product_string != nullptr && std::wcscmp (d->product_string, L"Quorlan_KX7") == 0, "SIM1's product");
        }
    }

    hid_free_enumeration (devices);
    check (! path.empty(), "SIM1 is listed");

    auto* unit = path.empty() ? nullptr : hid_open_path (path.c_str());
    check (unit != nullptr, "SIM1 opens by its path");

    if (unit != nullptr)
    {
        const unsigned char set[] = { 0x02, 0x03, 0x1e };
        const unsigned char request[] = { 0x02, 0xFF, 0xFF };
        unsigned char reply[64] {};

        check (hid_write (unit, set, sizeof (set)) == 3, "control 3 set to step 30");
        check (hid_write (unit, request, sizeof (request)) == 3, "state requested");
        check (hid_read_timeout (unit, reply, sizeof (reply), 5000) == 38, "a 38-byte state report comes");
        check (reply[0] == 0x01 && reply[1 + 3] == 30, "it holds step 30 for control 3");
        check (hid_read_timeout (unit, reply, sizeof (reply), 0) == 0, "nothing more is queued");

        wchar_t serial[16] {};
        check (hid_get_serial_number_string (unit, serial, 16) == 0 && std::wcscmp (serial, L"SIM1") == 0,
               "the open handle's serial number");
        hid_close (unit);
    }

    check (hid_open (0x2F47, 0x0701, L"NOT-THERE") == nullptr, "a unit that is not there does not open");
    check (hasReason (hid_error (nullptr)), "and hid_error says why");
    check (hid_exit() == 0, "hid_exit");
    return failures == 0 ? 0 : 1;
}
