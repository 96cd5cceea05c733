#include "StateBlock.h"

#include <cmath>
#include <cstring>
#include <limits>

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

namespace
{
    // The framework's mark of an XML block ("VC2!"): the mark, the text's length, the text.
    constexpr juce::uint32 xmlBlockMark = 0x21324356;

    /** Every value of the state as a parameter takes it: a finite number, limited to the
        parameter's range and steps, as a preset's values are; anything else ("nan", "inf",
        text) the parameter's default. A value that reached the tree as it was would go to the
        unit as some step and back to the host as it was, and be saved again. */
    void takeOnlyNumbersInRange (juce::AudioProcessorValueTreeState& tree, juce::ValueTree& state)
    {
        static const juce::Identifier idProperty ("id"), valueProperty ("value");

        for (auto child : state)
        {
            auto* parameter = tree.getParameter (child.getProperty (idProperty).toString());

            if (parameter == nullptr || ! child.hasProperty (valueProperty))
                continue;

            const auto number = storedNumber (child.getProperty (valueProperty).toString());
            const auto normalised = number.has_value() ? parameter->convertTo0to1 (*number) : parameter->getDefaultValue();
            child.setProperty (valueProperty, parameter->convertFrom0to1 (normalised), nullptr);
        }
    }
} // namespace

bool readStateBlock (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes, juce::String* boundUnit)
{
    if (boundUnit != nullptr)
        boundUnit->clear();

    // A session is outside input: a block larger than any written here is not read at all.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > stateBlockLimits.maxBytes
        || juce::ByteOrder::littleEndianInt (data) != xmlBlockMark)
        return false;

    // The framework takes the text for UTF-8 without looking, and its XML reader then runs past
    // the end of a character cut short; a block written here is always UTF-8, so other text is
    // not a block of ours. Its reader recurses once per level, so nesting is bounded first.
    const auto* text = static_cast<const char*> (data) + 8;
    const auto length = juce::jmin (sizeInBytes - 8, (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4));

    if (length <= 0 || ! isWellFormedUtf8 (text, (size_t) length))
        return false;

    const auto xml = parseBoundedXml (juce::String::fromUTF8 (text, length), stateBlockLimits);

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
    auto state = juce::ValueTree::fromXml (*xml);
    takeOnlyNumbersInRange (tree, state);
    tree.replaceState (state);
    return true;
}

bool isStoredNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    int digits = 0;

    if (*p == '+' || *p == '-')
        ++p;

    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        ++digits;

    if (*p == '.')
        for (++p; juce::CharacterFunctions::isDigit (*p); ++p)
            ++digits;

    if (digits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '+' || *p == '-')
            ++p;

        if (! juce::CharacterFunctions::isDigit (*p))
            return false;

        while (juce::CharacterFunctions::isDigit (*p))
            ++p;
    }

    return p.isEmpty();
}

std::optional<float> storedNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (! isStoredNumber (trimmed))
        return std::nullopt;

    const auto value = trimmed.getDoubleValue();

    if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
        return std::nullopt;

    return (float) value;
}
} // namespace kx7
