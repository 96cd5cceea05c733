#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace kx7
{
/** How much XML read from outside (a session's state, a preset, the settings file) may hold
    before it reaches the framework's XML reader, which recurses once per level of nesting and
    reads the whole text into memory. */
struct XmlLimits
{
    juce::int64 maxBytes;
    int maxDepth;
};

/** Everything this program writes nests two deep: a root and its values. A deeper text was not
    written here. */
constexpr int maxXmlDepth = 32;

/** A state block holds 37 values, about 2 KB. */
constexpr XmlLimits stateBlockLimits { 64 * 1024, maxXmlDepth };

/** A channel preset holds 17 values, under 1 KB. */
constexpr XmlLimits presetFileLimits { 16 * 1024, maxXmlDepth };

/** The settings file holds the window's place and a base-64 state block, a few KB. */
constexpr XmlLimits settingsFileLimits { 1024 * 1024, maxXmlDepth };

/** Whether UTF-8 text is within limits: no larger than maxBytes, and markup that can be
    followed element by element to its end, nesting no deeper than maxDepth. Markup that cannot
    be followed (a tag cut short, an unquoted value, a stray close tag, an '&' that is no entity
    reference, on which the reader skips ahead to the next ';') counts as too deep: the reader
    would see other nesting there than this count. */
bool isWithinXmlLimits (const char* text, size_t size, const XmlLimits& limits);

/** One element of XML text as isWithinXmlLimits follows it: its start tag from its '<' to
    past its '>', the end of the whole element (past its end tag, or of its start tag for an
    empty one), and its depth (0 for a root, 1 for an element directly inside one). */
struct XmlElementSpan
{
    const char* start;
    const char* startTagEnd;
    const char* end;
    int depth;
};

/** Follows text as isWithinXmlLimits does and returns the same answer, calling visit (if given)
    for each element once its end has been reached, so an element comes after those inside it.
    For a reader that wants a few elements of many without building them all. */
bool forEachXmlElement (const char* text, size_t size, const XmlLimits& limits, const std::function<void (const XmlElementSpan&)>& visit);

/** Parses XML that this program did not just write: nullptr unless the text is within limits
    and plain (isPlainXmlText). */
std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, const XmlLimits& limits);

/** Whether the bytes are UTF-8 in the strict sense: every sequence complete, in its shortest
    form, no surrogates, nothing past U+10FFFF. The framework's own check lets overlong forms
    through, and a string that holds one overruns its buffer the next time it is copied. */
bool isWellFormedUtf8 (const void* data, size_t size);

/** Whether text is XML of the plain kind this program writes, safe to hand to the framework's
    XML reader: no document type declaration (its entities can expand without bound or read other
    files) and no processing instruction but the one at the start (the reader loops for ever on
    "<a>x<?p?>y</a>", an instruction inside an element followed by text). */
bool isPlainXmlText (const juce::String& text);

/** isPlainXmlText for UTF-8 bytes. */
bool isPlainXmlText (const char* text, size_t size);
} // namespace kx7
