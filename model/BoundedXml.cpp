#include "BoundedXml.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace kx7
{
namespace
{
    bool startsWith (const char* p, const char* end, const char* prefix)
    {
        const auto length = std::strlen (prefix);
        return (size_t) (end - p) >= length && std::memcmp (p, prefix, length) == 0;
    }

    /** Where what follows p ends (past terminator), or nullptr if it never does. */
    const char* pastNext (const char* p, const char* end, const char* terminator)
    {
        const auto length = std::strlen (terminator);
        const auto* found = std::search (p, end, terminator, terminator + length);
        return found == end ? nullptr : found + length;
    }

    bool isLetterOrDigit (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

    // Names as this program writes them; the reader takes more, which is only ever refused here.
    bool isNameChar (char c) { return isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.'; }

    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    /** Past an entity reference at p ('&', letters, digits or '#', then ';'), or nullptr. The
        reader skips from an unknown '&' to the next ';', over any markup between. */
    const char* pastReference (const char* p, const char* end)
    {
        const auto* q = p + 1;

        while (q < end && (isLetterOrDigit (*q) || *q == '#'))
            ++q;

        return q > p + 1 && q < end && *q == ';' ? q + 1 : nullptr;
    }

    /** Past the attributes of an element whose name ended at p, with whether it was empty
        ("/>"); nullptr if they cannot be followed. */
    const char* pastAttributes (const char* p, const char* end, bool& empty)
    {
        for (;;)
        {
            while (p < end && isSpace (*p))
                ++p;

            if (p == end)
                return nullptr;

            if (*p == '>' || (*p == '/' && p + 1 < end && p[1] == '>'))
            {
                empty = *p == '/';
                return p + (empty ? 2 : 1);
            }

            if (! isNameChar (*p))
                return nullptr;

            while (p < end && isNameChar (*p))
                ++p;

            while (p < end && isSpace (*p))
                ++p;

            if (p == end || *p != '=')
                return nullptr;

            for (++p; p < end && isSpace (*p);)
                ++p;

            if (p == end || (*p != '"' && *p != '\''))
                return nullptr;

            const auto quote = *p++;

            while (p < end && *p != quote)
                if ((p = (*p == '&' ? pastReference (p, end) : p + 1)) == nullptr)
                    return nullptr;

            if (p == end)
                return nullptr;

            ++p;
        }
    }
} // namespace

bool isWithinXmlLimits (const char* text, size_t size, const XmlLimits& limits)
{
    return forEachXmlElement (text, size, limits, {});
}

bool forEachXmlElement (const char* text, size_t size, const XmlLimits& limits, const std::function<void (const XmlElementSpan&)>& visit)
{
    if ((text == nullptr && size > 0) || (juce::int64) size > limits.maxBytes)
        return false;

    const auto* p = text;
    const auto* end = text + size;
    int depth = 0;

    // The elements open around p, as deep as the limit lets them be.
    std::vector<XmlElementSpan> open ((size_t) juce::jmax (0, limits.maxDepth));

    while (p < end)
    {
        if (*p == '&')
            p = pastReference (p, end);
        else if (*p != '<')
            ++p;
        else if (startsWith (p, end, "<!--"))
            p = pastNext (p + 4, end, "-->");
        else if (startsWith (p, end, "<![CDATA["))
            p = pastNext (p + 9, end, "]]>");
        else if (startsWith (p, end, "<?"))
            p = pastNext (p + 2, end, "?>");
        else if (startsWith (p, end, "</"))
        {
            if (depth-- <= 0 || (p = pastNext (p + 2, end, ">")) == nullptr)
                return false;

            if (visit)
                visit ({ open[(size_t) depth].start, open[(size_t) depth].startTagEnd, p, depth });
        }
        else if (p + 1 < end && isNameChar (p[1]))
        {
            const auto* start = p;

            for (++p; p < end && isNameChar (*p);)
                ++p;

            bool empty = false;

            if ((p = pastAttributes (p, end, empty)) == nullptr)
                return false;

            if (empty)
            {
                if (visit)
                    visit ({ start, p, p, depth });
            }
            else
            {
                if (depth >= limits.maxDepth)
                    return false;

                open[(size_t) depth] = { start, p, nullptr, depth };
                ++depth;
            }
        }
        else
        {
            return false;
        }

        if (p == nullptr)
            return false;
    }

    return true;
}

std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, const XmlLimits& limits)
{
    const auto* utf8 = text.toRawUTF8();

    if (! isWithinXmlLimits (utf8, std::strlen (utf8), limits) || ! isPlainXmlText (text))
        return nullptr;

    return juce::parseXML (text);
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
    return isPlainXmlText (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool isPlainXmlText (const char* text, size_t size)
{
    // On the bytes, with the standard library's searches: the framework's own search for text in
    // any letter case compares at every character, which for a settings file is a megabyte.
    const std::string_view bytes (text, text != nullptr ? size : 0);

    for (auto at = bytes.find ("<!"); at != std::string_view::npos; at = bytes.find ("<!", at + 2))
    {
        const auto name = bytes.substr (at + 2, 7);

        if (std::equal (name.begin(), name.end(), "DOCTYPE", "DOCTYPE" + 7, [] (char a, char b)
                        { return a == b || a == b - 'A' + 'a'; }))
            return false;
    }

    // The declaration, after a byte order mark or white space, is the one instruction allowed.
    auto rest = bytes;
    const auto trimStart = [&rest]
    {
        while (! rest.empty() && (rest.front() == ' ' || (rest.front() >= '\t' && rest.front() <= '\r')))
            rest.remove_prefix (1);
    };

    trimStart();

    if (rest.substr (0, 3) == "\xef\xbb\xbf")
    {
        rest.remove_prefix (3);
        trimStart();
    }

    if (rest.substr (0, 2) == "<?")
    {
        const auto end = rest.find ("?>");

        if (end == std::string_view::npos)
            return false;

        rest.remove_prefix (end + 2);
    }

    return rest.find ("<?") == std::string_view::npos;
}
} // namespace kx7
