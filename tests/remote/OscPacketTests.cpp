/*
 * Feeds packets built with oscbytes to remote::parseOscPacket and compares the messages it hands
 * to its callback, as text from describe(). One table holds packets that must arrive complete and
 * in order, the other packets that must be refused without delivering anything; the limits on
 * depth, messages and arguments are tried at the limit in the first and one past it in the second.
 * The last test cuts two packets at every length to show that the parser stays within the size it
 * is given.
 */
#include "OscBytes.h"
#include "remote/OscPacket.h"

#include <gtest/gtest.h>

namespace
{
using namespace oscbytes;
using Texts = std::vector<std::string>;

/** The messages read from a packet, or nullopt-like "dropped" when it is refused. */
struct Read
{
    // What the parser returned. It is true for an empty bundle too, so an empty messages list
    // alone does not mean refusal.
    bool taken = false;
    Texts messages;
};

Read readPacket (const Bytes& bytes)
{
    Read read;
    // The callback writes into a local by reference, so it works only while this function runs.
    read.taken = remote::parseOscPacket (bytes.data(), bytes.size(), [&read] (const juce::OSCMessage& message)
                                         { read.messages.push_back (describe (message)); });
    return read;
}

// Wraps inner in depth bundles, one inside the other; depth 0 gives inner back unchanged.
Bytes nested (int depth, const Bytes& inner)
{
    auto bytes = inner;

    for (int i = 0; i < depth; ++i)
        bytes = bundle ({ bytes });

    return bytes;
}

// Starts from a bundle header and appends the elements by hand, because bundle() takes a list
// whose length is fixed where it is written. The size 8 is four bytes for "/a" with its zeros and
// four for "," with its own.
Bytes manyMessages (int count)
{
    auto bytes = bundle ({});

    for (int i = 0; i < count; ++i)
        bytes = join ({ bytes, int32 (8), message ("/a", ",") });

    return bytes;
}

// One message with count int arguments: a count of 2 gives the tags ,ii and the arguments 0 and 1.
// message() is called without arguments and they are appended after it, which gives the same
// bytes.
Bytes withTypes (int count)
{
    std::string types = ",";
    Bytes arguments;

    for (int i = 0; i < count; ++i)
    {
        types += 'i';
        arguments = join ({ arguments, int32 (i) });
    }

    return join ({ message ("/a", types), arguments });
}

TEST (OscPacket, WellFormedPacketsArriveMessageByMessage)
{
    const auto ok = message ("/ok", ",");

    struct Case
    {
        const char* name;
        Bytes packet;
        Texts expected;
    };

    // Messages in nested bundles come out in the order they are written, depth first: /a, /b, /c,
    // /d. The blob's three bytes carry one zero as padding, which its size of 3 does not count.
    const Case cases[] = {
        { "int, float and string", message ("/ch/1/gain", ",ifs", { int32 (-3), float32 (0.5f), string ("low") }), { "/ch/1/gain i:-3 f:0.5 s:low" } },
        { "no arguments", message ("/sync", ","), { "/sync" } },
        { "T and F as ints", message ("/ch/1/bypass", ",TF"), { "/ch/1/bypass i:1 i:0" } },
        { "a double as a float", message ("/ch/1/q", ",d", { float64 (0.25) }), { "/ch/1/q f:0.25" } },
        { "a symbol as a string", message ("/preset", ",S", { string ("warm") }), { "/preset s:warm" } },
        { "a blob", message ("/blob", ",b", { int32 (3), Bytes { 1, 2, 3, 0 } }), { "/blob b:3" } },
        { "an empty string", message ("/name", ",s", { string ("") }), { "/name s:" } },
        { "UTF-8 in a string", message ("/name", ",s", { string ("Gr\xc3\xbcn") }), { "/name s:Gr\xc3\xbcn" } },
        { "a pattern address", message ("/ch/*/gain", ",f", { float32 (1.0f) }), { "/ch/*/gain f:1" } },
        { "a bundle of two", bundle ({ message ("/a", ",i", { int32 (1) }), message ("/b", ",T") }), { "/a i:1", "/b i:1" } },
        { "an empty bundle", bundle ({}), {} },
        { "a nested bundle", bundle ({ message ("/a", ","), bundle ({ message ("/b", ","), bundle ({ message ("/c", ",") }) }), message ("/d", ",") }), { "/a", "/b", "/c", "/d" } },
        { "bundles nested to the limit", nested (remote::maxOscBundleDepth, ok), { "/ok" } },
        { "as many messages as allowed", manyMessages (remote::maxOscMessagesPerPacket), Texts ((size_t) remote::maxOscMessagesPerPacket, "/a") },
        { "as many arguments as allowed", withTypes (remote::maxOscArguments), { []
                                                                                 {
                                                                                     // Builds the text describe() gives for withTypes():
                                                                                     // /a i:0 i:1 and so on up to the limit.
                                                                                     std::string text = "/a";
                                                                                     for (int i = 0; i < remote::maxOscArguments; ++i)
                                                                                         text += " i:" + std::to_string (i);
                                                                                     return text;
                                                                                 }() } },
    };

    for (const auto& c : cases)
    {
        const auto read = readPacket (c.packet);
        EXPECT_TRUE (read.taken) << c.name;
        EXPECT_EQ (read.messages, c.expected) << c.name;
    }
}

TEST (OscPacket, AMalformedPacketIsDroppedWhole)
{
    const auto good = message ("/good", ",i", { int32 (7) });
    // The blob's data alone has the size of the limit; the address (8 bytes), the type tags (4)
    // and the blob's size (4) put the packet 16 bytes over.
    const auto oversized = message ("/big", ",b", { int32 ((std::int32_t) remote::maxOscPacketBytes), Bytes (remote::maxOscPacketBytes, 0) });
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        Bytes packet;
    };

    // An overlong form spends more bytes on a character than UTF-8 allows, so it is refused in
    // strings, type tags and addresses alike. In the bundles written with join() the element's
    // size is set by hand, so that it can disagree with the bytes that follow.
    const Case cases[] = {
        { "empty", {} },
        { "not a multiple of four", join ({ good, Bytes { 0, 0 } }) },
        { "cut inside an argument", cutShort (good, 4) },
        { "cut inside the type tags", cutShort (message ("/a", ",iii"), 4) },
        { "an argument missing", message ("/a", ",ii", { int32 (1) }) },
        { "bytes after the arguments", join ({ good, int32 (0) }) },
        { "no type tags", string ("/a") },
        { "type tags without a comma", message ("/a", "i", { int32 (1) }) },
        { "an unknown type", message ("/a", ",h", { int32 (0), int32 (1) }) },
        { "an array", message ("/a", ",[i]", { int32 (1) }) },
        { "a type tag outside ASCII", message ("/a", ",\xc5\xa9", { int32 (1) }) },
        { "a string without its zero", join ({ string ("/a"), string (",s"), Bytes { 'a', 'b', 'c', 'd' } }) },
        { "padding that is not zero", join ({ Bytes { '/', 'a', 0, 1 }, string (",") }) },
        { "a string that is not UTF-8", message ("/a", ",s", { string ("\xff\xfe") }) },
        { "a string with an overlong form", message ("/a", ",s", { string ("\xc1\x9d") }) },
        { "type tags with overlong forms", message ("/a", ",\xc1\x94\xc1\x94") },
        { "an address with an overlong form", message ("/ob\xc1\x9d", ",") },
        { "an address JUCE refuses", message ("/a b", ",") },
        { "an address without its slash", message ("a", ",") },
        { "an address of a slash alone", message ("/", ",") },
        { "an address ending in a slash", message ("/a/", ",") },
        { "an address with an empty part", message ("/a//b", ",") },
        { "a float that is not a number", message ("/a", ",f", { float32 (nan) }) },
        { "an infinite float", message ("/a", ",f", { float32 (std::numeric_limits<float>::infinity()) }) },
        { "a double too large for a float", message ("/a", ",d", { float64 (1.0e300) }) },
        { "a blob longer than the packet", message ("/a", ",b", { int32 (64), Bytes (8, 0) }) },
        { "a blob of negative size", message ("/a", ",b", { int32 (-4), Bytes (8, 0) }) },
        { "larger than the limit", oversized },
        { "a bundle cut inside its time tag", cutShort (bundle ({}), 4) },
        { "a bundle element larger than the rest", join ({ bundle ({}), int32 (64), good }) },
        { "a bundle element of size zero", join ({ bundle ({}), int32 (0) }) },
        { "a bundle element of negative size", join ({ bundle ({}), int32 (-8), good }) },
        { "a bundle element not a multiple of four", join ({ bundle ({}), int32 (6), good }) },
        { "a bundle element that is neither", bundle ({ string ("xyz") }) },
        { "a bad message after a good one", bundle ({ good, cutShort (good, 4) }) },
        { "bundles nested past the limit", nested (remote::maxOscBundleDepth + 1, good) },
        { "too many messages", manyMessages (remote::maxOscMessagesPerPacket + 1) },
        { "too many arguments", withTypes (remote::maxOscArguments + 1) },
    };

    for (const auto& c : cases)
    {
        const auto read = readPacket (c.packet);
        EXPECT_FALSE (read.taken) << c.name;
        // Matters for the bad message after a good one: the good one comes first in the bundle and
        // still must not be delivered, so the callback can run only once the whole packet has been
        // checked.
        EXPECT_TRUE (read.messages.empty()) << c.name;
    }
}

TEST (OscPacket, NeverReadsPastTheGivenBytes)
{
    // Each prefix of a packet is copied to a buffer of exactly its size, where AddressSanitizer
    // sees a read past the end. A message cut anywhere is refused; a bundle cut anywhere is
    // refused too, except right after its header, where it is a whole bundle with nothing in it.
    const auto single = message ("/a", ",isfbT", { int32 (1), string ("text"), float32 (2.0f), int32 (5), Bytes (8, 0) });
    const auto nestedBundle = bundle ({ bundle ({ single }) });
    // 16 bytes: 8 for "#bundle" with its zero and 8 for the time tag.
    const auto emptyBundleSize = bundle ({}).size();

    for (const auto* packet : { &single, &nestedBundle })
    {
        // The uncut packet has to be accepted, or the refusals below would prove nothing about the
        // cut.
        ASSERT_TRUE (readPacket (*packet).taken);

        // Stops one byte short of the whole packet. The blob's 5 bytes are padded to 8, so losing
        // only the last one to three bytes, all padding, must lead to refusal as well.
        for (size_t size = 0; size < packet->size(); ++size)
        {
            const Bytes prefix (packet->begin(), packet->begin() + (std::ptrdiff_t) size);
            const auto read = readPacket (prefix);
            // The expected value is true just once over both packets: for the nested bundle cut at
            // 16 bytes.
            EXPECT_EQ (read.taken, packet == &nestedBundle && size == emptyBundleSize) << size;
            EXPECT_TRUE (read.messages.empty()) << size;
        }
    }
}
} // namespace
