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

    /** The state as this program writes it, rebuilt from a state read from outside: one PARAM
        for each parameter the text names (the first that names it, as the tree would take it),
        in the text's order, with its id and the value the parameter takes (valueFromStoredText).
        Nothing else is kept: an attribute, a child or a parameter that is not ours would go back
        into the tree and be saved again with every character escaped, up to six times larger
        ('"' becomes "&quot;"), past the limit that the next load holds it to. So whatever a load
        keeps is saved again within a few kilobytes and reads back the same. */
    juce::ValueTree ourPartOf (juce::AudioProcessorValueTreeState& tree, const juce::XmlElement& xml)
    {
        static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");
        juce::ValueTree state (stateType);

        for (const auto* child : xml.getChildIterator())
        {
            const auto id = child->getStringAttribute (idProperty);
            auto* parameter = tree.getParameter (id);

            if (parameter == nullptr || state.getChildWithProperty (idProperty, id).isValid())
                continue;

            juce::ValueTree param (paramType);
            param.setProperty (idProperty, id, nullptr);

            // Without a value the tree keeps the parameter's own, as it would have before.
            if (child->hasAttribute (valueProperty))
                param.setProperty (valueProperty, valueFromStoredText (*parameter, child->getStringAttribute (valueProperty)), nullptr);

            state.appendChild (param, nullptr);
        }

        return state;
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

    // The binding is not part of the tree (ourPartOf drops it): it would be written twice, and
    // a block loaded after it without one would keep it.
    const auto serial = xml->getStringAttribute (boundUnitAttribute);

    if (boundUnit != nullptr && isPlausibleSerial (serial))
        *boundUnit = serial;

    tree.replaceState (ourPartOf (tree, *xml));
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

float valueFromStoredText (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto number = storedNumber (text);
    return parameter.convertFrom0to1 (number.has_value() ? parameter.convertTo0to1 (*number) : parameter.getDefaultValue());
}
} // namespace kx7
