/*
 * Runs byte strings through remote::isStrictUtf8 and compares the verdict with the table: text is
 * only what strict UTF-8 allows, with the shortest form for each code point and no surrogates or
 * values past U+10FFFF.
 */
#include "remote/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST (Utf8, OnlyStrictUtf8IsText)
{
    struct Case
    {
        const char* name;
        // A std::string gives the check its length, so a sequence cut short ends at the size and
        // not at a terminator.
        std::string bytes;
        bool text;
    };

    // Accepted rows sit right beside refused ones: ED 9F BF is U+D7FF, and ED A0 80 would be
    // U+D800, the first surrogate.
    const Case cases[] = {
        { "empty", "", true },
        { "ASCII", "gain=-3.5", true },
        { "two bytes", "Gr\xc3\xbcn", true },
        { "three bytes", "\xe2\x82\xac", true },
        { "four bytes", "\xf0\x9f\x8e\x9b", true },
        { "the last code point", "\xf4\x8f\xbf\xbf", true },
        { "the last before the surrogates", "\xed\x9f\xbf", true },
        { "the first after the surrogates", "\xee\x80\x80", true },
        { "an overlong slash", "\xc0\xaf", false },
        { "an overlong two-byte form", "\xc1\x9d", false },
        { "an overlong three-byte form", "\xe0\x9f\xbf", false },
        { "an overlong four-byte form", "\xf0\x8f\xbf\xbf", false },
        { "a surrogate", "\xed\xa0\x80", false },
        { "past U+10FFFF", "\xf4\x90\x80\x80", false },
        { "a lead byte past F4", "\xf5\x80\x80\x80", false },
        { "a continuation byte alone", "a\x80", false },
        { "a sequence cut short", "\xe2\x82", false },
        { "a sequence cut by ASCII", "\xe2\x82z", false },
        { "FF", "\xff", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (remote::isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.text) << c.name;
}
} // namespace
