#pragma once

#include <juce_osc/juce_osc.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

/** OSC packets written byte by byte, so that tests can make the malformed ones too. */
namespace oscbytes
{
using Bytes = std::vector<std::uint8_t>;

inline Bytes int32 (std::int32_t value)
{
    const auto bits = (std::uint32_t) value;
    return { (std::uint8_t) (bits >> 24), (std::uint8_t) (bits >> 16), (std::uint8_t) (bits >> 8), (std::uint8_t) bits };
}

inline Bytes float32 (float value)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return int32 ((std::int32_t) bits);
}

inline Bytes float64 (double value)
{
    std::uint64_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    auto bytes = int32 ((std::int32_t) (bits >> 32));
    const auto low = int32 ((std::int32_t) (bits & 0xffffffffu));
    bytes.insert (bytes.end(), low.begin(), low.end());
    return bytes;
}

/** Its bytes, a zero, and zeros to a multiple of four. */
inline Bytes string (const std::string& text)
{
    Bytes bytes (text.begin(), text.end());

    do
        bytes.push_back (0);
    while (bytes.size() % 4 != 0);

    return bytes;
}

inline Bytes join (std::initializer_list<Bytes> parts)
{
    Bytes bytes;

    for (const auto& part : parts)
        bytes.insert (bytes.end(), part.begin(), part.end());

    return bytes;
}

inline Bytes message (const std::string& address, const std::string& types, std::initializer_list<Bytes> arguments = {})
{
    return join ({ string (address), string (types), join (arguments) });
}

/** The packet without its last bytes. */
inline Bytes cutShort (Bytes bytes, std::size_t by = 4)
{
    bytes.resize (bytes.size() - by);
    return bytes;
}

/** A bundle of the elements, each after its size. */
inline Bytes bundle (std::initializer_list<Bytes> elements)
{
    auto bytes = join ({ string ("#bundle"), int32 (0), int32 (1) }); // the time tag "now"

    for (const auto& element : elements)
        bytes = join ({ bytes, int32 ((std::int32_t) element.size()), element });

    return bytes;
}

/** A message as text: "/address i:1 f:0.5 s:text b:3". */
inline std::string describe (const juce::OSCMessage& message)
{
    auto text = message.getAddressPattern().toString();

    for (const auto& argument : message)
    {
        if (argument.isInt32())
            text << " i:" << argument.getInt32();
        else if (argument.isFloat32())
            text << " f:" << juce::String (argument.getFloat32());
        else if (argument.isString())
            text << " s:" << argument.getString();
        else if (argument.isBlob())
            text << " b:" << (int) argument.getBlob().getSize();
        else
            text << " ?";
    }

    return text.toStdString();
}
} // namespace oscbytes
