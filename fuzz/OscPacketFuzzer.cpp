// Feeds arbitrary bytes to the OSC packet reader, as a datagram from a surface would arrive.
// Nothing may crash, hang or read past the bytes; a packet refused hands on nothing, and every
// message handed on is within the reader's limits, with finite floats only.

#include "remote/OscPacket.h"

#include <cmath>
#include <cstdio>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "kx7_osc_packet_fuzzer: %s\n", what);
    __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    int count = 0;
    const auto taken = remote::parseOscPacket (data, size, [&count] (const juce::OSCMessage& message)
                                               {
                                                   ++count;

                                                   if (! message.getAddressPattern().toString().startsWithChar ('/'))
                                                       fail ("an address without its slash");

                                                   if (message.size() > remote::maxOscArguments)
                                                       fail ("too many arguments");

                                                   for (const auto& argument : message)
                                                       if (argument.isFloat32() && ! std::isfinite (argument.getFloat32()))
                                                           fail ("a float that is not finite"); });

    if (! taken && count != 0)
        fail ("a refused packet handed messages on");

    if (count > remote::maxOscMessagesPerPacket)
        fail ("too many messages");

    if (taken && (size % 4 != 0 || size > remote::maxOscPacketBytes))
        fail ("a packet of a size the format has no room for was taken");

    return 0;
}
