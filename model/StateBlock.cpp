#include "StateBlock.h"

#include <cstring>

namespace kx7
{
void writeStateBlock (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& destination, const juce::String& boundUnit)
{
    const auto state = tree.copyState();

    if (const auto xml = state.createXml())
    {
        xml->removeAttribute (boundUnitAttribute);

        if (boundUnit.isNotEmpty())
            xml->setAttribute (boundUnitAttribute, boundUnit);

        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
    }
}

namespace
{
    // A serial number as a unit reports it: short, printable, nothing that could be taken for
    // something else on its way to the screen or a file name.
    bool isPlausibleSerial (const juce::String& serial)
    {
        if (serial.isEmpty() || std::strlen (serial.toRawUTF8()) > 96)
            return false;

        for (auto c : serial)
            if (c < 0x20 || c == 0x7f)
                return false;

        return true;
    }
} // namespace

bool readStateBlock (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes, juce::String* boundUnit)
{
    if (boundUnit != nullptr)
        boundUnit->clear();

    // The framework takes the text for UTF-8 without looking, and its XML reader then runs past
    // the end of a character cut short; a block written here is always UTF-8, so other text is
    // not a block of ours.
    if (data != nullptr && sizeInBytes > 8)
    {
        const auto* text = static_cast<const char*> (data) + 8;
        const auto length = juce::jmin (sizeInBytes - 8, (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4));

        if (length > 0 && (! isWellFormedUtf8 (text, (size_t) length) || ! isPlainXmlText (juce::String::fromUTF8 (text, length))))
            return false;
    }

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    // The root may be spelt in any letter case; the tree keeps its own type either way.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return false;

    // The binding is not part of the tree: it would be written twice, and a block loaded
    // after it without one would keep it.
    const auto serial = xml->getStringAttribute (boundUnitAttribute);
    xml->removeAttribute (boundUnitAttribute);

    if (boundUnit != nullptr && isPlausibleSerial (serial))
        *boundUnit = serial;

    xml->setTagName (stateType);
    tree.replaceState (juce::ValueTree::fromXml (*xml));
    return true;
}

bool isWellFormedUtf8 (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    size_t i = 0;

    while (i < size)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte gives the length and the lowest code point that needs that length.
        size_t length = 0;
        juce::uint32 codePoint = 0, smallest = 0;

        if ((lead & 0xe0) == 0xc0)
            length = 2, codePoint = lead & 0x1fu, smallest = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            length = 3, codePoint = lead & 0x0fu, smallest = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
        else
            return false;

        if (size - i < length)
            return false;

        for (size_t k = 1; k < length; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
        }

        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += length;
    }

    return true;
}

bool isPlainXmlText (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return false;

    // The declaration, after a byte order mark or white space, is the one instruction allowed.
    auto rest = text.trimStart();

    if (rest.startsWithChar ((juce::juce_wchar) 0xfeff))
        rest = rest.substring (1).trimStart();

    if (rest.startsWith ("<?"))
    {
        const auto end = rest.indexOf ("?>");

        if (end < 0)
            return false;

        rest = rest.substring (end + 2);
    }

    return ! rest.contains ("<?");
}
} // namespace kx7
