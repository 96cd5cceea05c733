/*
 * Checks bytes one sequence at a time: the lead byte sets the length and top bits, and the decoded
 * value is then tested against that length's range.
 */
#include "Utf8.h"

#include <cstdint>

namespace remote
{
bool isStrictUtf8 (const char* data, std::size_t size) noexcept
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (data);
    std::size_t i = 0;

    while (i < size)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t following = 0;
        std::uint32_t code = 0;

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            following = 1;
            code = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            following = 2;
            code = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            following = 3;
            code = lead & 0x07u;
        }
        else
        {
            return false; // a continuation byte first, an overlong two-byte lead, or past U+10FFFF
        }

        // i is below size, so this subtraction cannot wrap.
        if (size - i - 1 < following)
            return false;

        for (std::size_t k = 1; k <= following; ++k)
        {
            const auto next = bytes[i + k];

            if ((next & 0xc0u) != 0x80u)
                return false;

            // For e2 82 ac, code goes from 0x2 to 0x82 to 0x20ac.
            code = (code << 6) | (next & 0x3fu);
        }

        // e0 80 80 decodes to 0, an overlong form; ed a0 80 gives 0xd800, a surrogate.
        if (following == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)))
            return false;

        // f4 90 80 80 passes the lead test but decodes to 0x110000.
        if (following == 3 && (code < 0x10000 || code > 0x10ffff))
            return false;

        i += following + 1;
    }

    return true;
}
} // namespace remote
