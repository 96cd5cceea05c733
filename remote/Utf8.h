#pragma once

#include <cstddef>

namespace remote
{
/** True if the bytes are UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past
    U+10FFFF, no sequence cut short. JUCE's own check lets overlong forms through, and a
    juce::String made from one can write past its buffer, so bytes from the network are checked
    here before JUCE sees them. */
bool isStrictUtf8 (const char* data, std::size_t size) noexcept;
} // namespace remote
