/*
 * Turns the raw bytes of one OSC packet into JUCE messages, all or nothing. The parser tells a
 * message from a bundle by its first bytes and recurses into bundles, while a reader bounded to
 * the current element does the reading. Messages gather in the parser and reach the callback, in
 * packet order, only after the whole packet has parsed, so a fault in the last element means that
 * none is delivered.
 */
#include "OscPacket.h"

#include "Utf8.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace remote
{
namespace
{
    /** A read position within one element of a packet; every read checks the bytes are there. */
    class Reader
    {
    public:
        Reader (const juce::uint8* start, std::size_t length) : data (start),
                                                                size (length) {}

        std::size_t remaining() const noexcept { return size - position; }

        bool readInt32 (juce::int32& value)
        {
            juce::uint32 bits = 0;

            if (! readBigEndian (bits))
                return false;

            value = (juce::int32) bits;
            return true;
        }

        bool readFloat32 (float& value)
        {
            juce::uint32 bits = 0;

            if (! readBigEndian (bits))
                return false;

            // Copying the bits avoids an aliasing cast. NaN and infinity pass through here and are
            // refused in readArgument().
            std::memcpy (&value, &bits, sizeof (value));
            return true;
        }

        bool readFloat64 (double& value)
        {
            juce::uint32 high = 0, low = 0;

            if (! readBigEndian (high) || ! readBigEndian (low))
                return false;

            // The high word comes first in the packet, so it fills the upper 32 bits.
            const auto bits = ((juce::uint64) high << 32) | low;
            std::memcpy (&value, &bits, sizeof (value));
            return true;
        }

        /** An OSC string: its bytes up to a zero, then zeros up to a multiple of four. */
        bool readString (juce::String& value)
        {
            const auto* start = data + position;
            // The search ends with the element, so a string that lacks its zero is refused instead
            // of being read past the end.
            const auto* end = static_cast<const juce::uint8*> (std::memchr (start, 0, remaining()));

            if (end == nullptr)
                return false;

            const auto length = (std::size_t) (end - start);
            // Adding 4 instead of 3 leaves room for the closing zero: a length of 3 takes 4 bytes,
            // a length of 4 takes 8.
            const auto padded = (length + 4) & ~(std::size_t) 3;

            if (padded > remaining())
                return false;

            for (auto i = length; i < padded; ++i)
                if (start[i] != 0)
                    return false;

            const auto* text = reinterpret_cast<const char*> (start);

            if (! isStrictUtf8 (text, length))
                return false;

            value = juce::String::fromUTF8 (text, (int) length);
            // The position moves only once the string has been accepted.
            position += padded;
            return true;
        }

        /** An OSC blob: a byte count, the bytes, then zeros up to a multiple of four. */
        bool readBlob (juce::MemoryBlock& value)
        {
            juce::int32 length = 0;

            // A negative count would become a huge size in the cast below.
            if (! readInt32 (length) || length < 0)
                return false;

            const auto count = (std::size_t) length;
            // A blob has no closing zero, so 4 bytes take 4 and 5 bytes take 8, where a string of
            // 4 would take 8.
            const auto padded = (count + 3) & ~(std::size_t) 3;

            if (padded > remaining())
                return false;

            for (auto i = count; i < padded; ++i)
                if (data[position + i] != 0)
                    return false;

            value.replaceAll (data + position, count);
            position += padded;
            return true;
        }

        bool skip (std::size_t count)
        {
            // Comparing with what remains, not adding to the position first, means the sum cannot
            // wrap.
            if (count > remaining())
                return false;

            position += count;
            return true;
        }

        bool startsWith (const char* text, std::size_t length) const
        {
            return remaining() >= length && std::memcmp (data + position, text, length) == 0;
        }

        const juce::uint8* here() const noexcept { return data + position; }

    private:
        bool readBigEndian (juce::uint32& value)
        {
            if (remaining() < 4)
                return false;

            value = juce::ByteOrder::bigEndianInt (data + position);
            position += 4;
            return true;
        }

        const juce::uint8* data;
        std::size_t size;
        std::size_t position = 0;
    };

    constexpr char bundleTag[] = "#bundle"; // with its zero, eight bytes

    // The gathered messages count only if the outermost parseElement() returned true; after a
    // failure they may hold those read before the fault.
    class PacketParser
    {
    public:
        std::vector<juce::OSCMessage> messages;

        bool parseElement (const juce::uint8* data, std::size_t size, int depth)
        {
            // The test for zero also makes sure that data[0] below exists.
            if (size == 0 || size % 4 != 0)
                return false;

            if (data[0] == '/')
                return parseMessage (data, size);

            // The comparison includes the tag's closing zero, so "#bundles" is not taken for a
            // bundle.
            if (size >= sizeof (bundleTag) && std::memcmp (data, bundleTag, sizeof (bundleTag)) == 0)
                return parseBundle (data, size, depth + 1);

            return false;
        }

    private:
        bool parseBundle (const juce::uint8* data, std::size_t size, int depth)
        {
            // The packet itself is parsed at depth 0, so an outermost bundle has depth 1 and a
            // bundle inside it depth 2. The limit bounds the recursion and so the stack one packet
            // can use.
            if (depth > maxOscBundleDepth)
                return false;

            Reader reader (data, size);

            // The time tag is skipped unread, so a bundle's messages are delivered without waiting
            // for the time it names.
            if (! reader.skip (sizeof (bundleTag)) || ! reader.skip (8)) // the time tag
                return false;

            // A bundle of just its 16 header bytes skips this loop and is accepted with no
            // messages.
            while (reader.remaining() > 0)
            {
                juce::int32 elementSize = 0;

                // The sign is tested before the cast, which would turn a negative size into a huge
                // one.
                if (! reader.readInt32 (elementSize) || elementSize <= 0 || (std::size_t) elementSize > reader.remaining())
                    return false;

                const auto* element = reader.here();
                // The result needs no check, as the size was compared with the remaining bytes
                // just above.
                reader.skip ((std::size_t) elementSize);

                if (! parseElement (element, (std::size_t) elementSize, depth))
                    return false;
            }

            return true;
        }

        bool parseMessage (const juce::uint8* data, std::size_t size)
        {
            // One parser reads the whole packet, so this limit counts messages across all its
            // nested bundles.
            if ((int) messages.size() >= maxOscMessagesPerPacket)
                return false;

            Reader reader (data, size);
            juce::String address, typeTags;

            if (! reader.readString (address) || ! reader.readString (typeTags))
                return false;

            // The comma is part of the length: ",if" has length 3 and announces two arguments. A
            // lone "," is a message without arguments.
            if (! typeTags.startsWithChar (',') || typeTags.length() - 1 > maxOscArguments)
                return false;

            auto message = makeMessage (address);

            if (! message.has_value())
                return false;

            // The arguments carry no types of their own, so they must be read in exactly the order
            // of the tags.
            for (auto type : typeTags.substring (1))
                if (! readArgument (reader, type, *message))
                    return false;

            // Bytes left over mean that the tags and the data disagree, so the message is refused.
            if (reader.remaining() != 0)
                return false;

            messages.push_back (std::move (*message));
            return true;
        }

        static std::optional<juce::OSCMessage> makeMessage (const juce::String& address)
        {
            // JUCE reads "/", "/a/" and "/a//b" as other addresses than they are written.
            if (address.endsWithChar ('/') || address.contains ("//"))
                return std::nullopt;

            // JUCE's address pattern throws on what it does not take.
            try
            {
                return juce::OSCMessage (juce::OSCAddressPattern (address));
            }
            catch (const juce::OSCFormatError&)
            {
                return std::nullopt;
            }
        }

        // Takes from the reader just the bytes this type calls for; false makes the whole packet
        // fail.
        static bool readArgument (Reader& reader, juce::juce_wchar type, juce::OSCMessage& message)
        {
            switch (type)
            {
                case 'i':
                {
                    juce::int32 value = 0;

                    if (! reader.readInt32 (value))
                        return false;

                    message.addInt32 (value);
                    return true;
                }
                case 'f':
                {
                    float value = 0.0f;

                    if (! reader.readFloat32 (value) || ! std::isfinite (value))
                        return false;

                    message.addFloat32 (value);
                    return true;
                }
                case 'd':
                {
                    double value = 0.0;

                    // The value is stored as a float, so a double beyond a float's range is
                    // refused before the cast. One within range may lose precision.
                    if (! reader.readFloat64 (value) || ! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
                        return false;

                    message.addFloat32 ((float) value);
                    return true;
                }
                case 's':
                case 'S':
                {
                    juce::String value;

                    if (! reader.readString (value))
                        return false;

                    message.addString (value);
                    return true;
                }
                case 'b':
                {
                    juce::MemoryBlock value;

                    if (! reader.readBlob (value))
                        return false;

                    message.addBlob (std::move (value));
                    return true;
                }
                // True and false have no bytes among the arguments, since the tag is the value. As
                // the integers 1 and 0 they reach the callback as ordinary numbers.
                case 'T':
                    message.addInt32 (1);
                    return true;
                case 'F':
                    message.addInt32 (0);
                    return true;
                // The length of an unknown type is unknown too, so nothing after it could be
                // located.
                default:
                    return false;
            }
        }
    };
} // namespace

bool parseOscPacket (const void* data, std::size_t size, const std::function<void (const juce::OSCMessage&)>& onMessage)
{
    if (data == nullptr || size > maxOscPacketBytes)
        return false;

    PacketParser parser;

    // An empty packet is refused in here, by the size test.
    if (! parser.parseElement (static_cast<const juce::uint8*> (data), size, 0))
        return false;

    for (const auto& message : parser.messages)
        onMessage (message);

    return true;
}
} // namespace remote
