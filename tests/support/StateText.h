#pragma once

#include <juce_core/juce_core.h>

namespace kx7test
{
/** Decodes the text the settings file keeps the state block in (the framework's
    toBase64Encoding: the size, a dot, then the bytes), for the tests, the soak run and the fuzzer
    that read the settings file the program writes. The framework's own decoder believes the size
    in front, so a negative or huge one makes it allocate without bound; here a size that the
    characters after the dot cannot carry is refused first. Returns false, leaving destination
    empty, for text that is not such an encoding. */
inline bool decodeStateText (const juce::String& text, juce::MemoryBlock& destination)
{
    destination.reset();
    const auto dot = text.indexOfChar ('.');

    if (dot <= 0 || dot > 9)
        return false;

    const auto sizeText = text.substring (0, dot);

    if (! sizeText.containsOnly ("0123456789"))
        return false;

    // Six bits a character: the encoding of n bytes has at least 8n / 6 characters.
    const auto size = (juce::int64) sizeText.getLargeIntValue();
    const auto characters = (juce::int64) text.length() - dot - 1;

    if (size * 8 > characters * 6)
        return false;

    if (! destination.fromBase64Encoding (text))
    {
        destination.reset();
        return false;
    }

    return true;
}
} // namespace kx7test
