// Linked against the real hidapi; with the simulator's library preloaded it should see only
// simulated units. Lists them, sets one control and asks for the state of the first.

#include <hidapi/hidapi.h>

#include <cstdio>

int main()
{
    if (hid_init() != 0)
        return 1;

    auto* devices = hid_enumerate (0x2F47, 0);

    for (auto* d = devices; d != nullptr; d = d->next)
        std::printf ("device %ls %ls\n", d->serial_number, d->product_string);

    hid_free_enumeration (devices);

    auto* unit = hid_open (0x2F47, 0x0701, nullptr);

    if (unit == nullptr)
        return 2;

    const unsigned char set[] = { 0x02, 0x03, 0x14 };
    const unsigned char request[] = { 0x02, 0xFF, 0xFF };
    unsigned char reply[38] {};

    if (hid_write (unit, set, sizeof (set)) != 3 || hid_write (unit, request, sizeof (request)) != 3)
        return 3;

    std::printf ("state %d bytes\n", hid_read_timeout (unit, reply, sizeof (reply), 1000));
    hid_close (unit);
    hid_exit();
    return 0;
}
