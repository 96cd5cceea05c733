#include "QrReading.h"
#include "remote/QrCode.h"

#include <gtest/gtest.h>

namespace
{
using qrreading::Modules;

// Addresses the dialog shows: loopback, a host name, an IPv6 literal, and a long one that needs
// a larger code. None is ever connected to.
const juce::String texts[] = {
    "http://127.0.0.1:8470/",
    "http://studio-control-room.local:8470/",
    "http://[::1]:65535/",
    "http://127.0.0.1:8470/?pair=" + juce::String::repeatedString ("0123456789abcdef", 12),
};

bool isFinderAt (const Modules& m, int left, int top)
{
    // Seven modules square: a dark ring, a light ring and a dark three-by-three centre; light
    // modules around it (the separator) inside the code.
    for (int y = -1; y <= 7; ++y)
    {
        for (int x = -1; x <= 7; ++x)
        {
            const auto cx = left + x, cy = top + y;

            if (cx < 0 || cy < 0 || cx >= m.size || cy >= m.size)
                continue;

            const auto ring = juce::jmax (std::abs (x - 3), std::abs (y - 3));
            const auto dark = ring == 3 || ring <= 1;

            if (m.dark (cx, cy) != dark)
                return false;
        }
    }

    return true;
}

TEST (QrCode, EachAddressIsAWellFormedCodeInsideItsQuietZone)
{
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);

        for (const int pixelsPerModule : { 1, 3, 8 })
        {
            for (const int quiet : { 0, 4 })
            {
                SCOPED_TRACE (juce::String (pixelsPerModule) + " px, quiet " + juce::String (quiet));
                const auto image = remote::makeQrCode (text, pixelsPerModule, quiet);
                ASSERT_TRUE (image.isValid());
                ASSERT_EQ (image.getWidth(), image.getHeight());
                ASSERT_EQ (image.getWidth() % pixelsPerModule, 0);

                std::string why;
                const auto modules = qrreading::readModules (image, pixelsPerModule, quiet, why);
                ASSERT_TRUE (why.empty()) << why;

                // Only the sizes a QR code has.
                const auto version = (modules.size - 17) / 4;
                EXPECT_EQ (modules.size, 4 * version + 17);
                EXPECT_GE (version, 1);
                EXPECT_LE (version, 40);

                EXPECT_TRUE (isFinderAt (modules, 0, 0));
                EXPECT_TRUE (isFinderAt (modules, modules.size - 7, 0));
                EXPECT_TRUE (isFinderAt (modules, 0, modules.size - 7));
                EXPECT_FALSE (isFinderAt (modules, modules.size - 7, modules.size - 7));

                // The timing patterns between the finders alternate, dark first.
                for (int i = 8; i < modules.size - 8; ++i)
                {
                    EXPECT_EQ (modules.dark (i, 6), i % 2 == 0) << i;
                    EXPECT_EQ (modules.dark (6, i), i % 2 == 0) << i;
                }
            }
        }
    }
}

TEST (QrCode, ALongerTextTakesALargerCode)
{
    const auto shortCode = remote::makeQrCode (texts[0], 1, 0);
    const auto longCode = remote::makeQrCode (texts[3], 1, 0);
    EXPECT_EQ (shortCode.getWidth(), 25); // version 2: 22 bytes do not fit version 1 at medium
    EXPECT_GT (longCode.getWidth(), shortCode.getWidth());
}

TEST (QrCode, TextBeyondTheLargestCodeGivesNoImage)
{
    // Version 40 at medium correction holds 2331 bytes.
    EXPECT_TRUE (remote::makeQrCode (juce::String::repeatedString ("x", 2331), 1).isValid());
    EXPECT_FALSE (remote::makeQrCode (juce::String::repeatedString ("x", 2332), 1).isValid());
}

// The modules of the first address, as this encoder makes them; the Windows build's encoder,
// built from the same Debian source, must make the same ones. The Linux run reads the same code
// back with a decoder (below), so this is a code that says the address.
TEST (QrCode, TheLoopbackAddressHasItsKnownModules)
{
    const char* const golden[] = {
        "#######.##..#...#.#######",
        "#.....#.#....##...#.....#",
        "#.###.#.#.#..#..#.#.###.#",
        "#.###.#...##.###..#.###.#",
        "#.###.#.##..#.....#.###.#",
        "#.....#..####.#...#.....#",
        "#######.#.#.#.#.#.#######",
        "...........#.##..........",
        "#..######.#.#..#.#..#.###",
        "..#....##......###..####.",
        "...#########.#.#..#..#..#",
        "##.#.#.##.###.##.....####",
        "##.####..#....#.###.....#",
        "####.#..#.#.##.#...##..#.",
        "##.#..#.##...#.###...####",
        "#......##.#.#.#.#...#.#.#",
        "#.#.####.############.##.",
        "........#.##.#.##...#..#.",
        "#######.##..#...#.#.##..#",
        "#.....#.####.#..#...#....",
        "#.###.#.##.#.#.#######.##",
        "#.###.#.###.###...##.#.##",
        "#.###.#..#.#.#..#...#.###",
        "#.....#..#####...####.###",
        "#######.##.###.####..#..#",
    };

    std::string why;
    const auto modules = qrreading::readModules (remote::makeQrCode (texts[0], 1, 0), 1, 0, why);
    ASSERT_TRUE (why.empty()) << why;
    ASSERT_EQ ((size_t) modules.size, std::size (golden));

    for (int y = 0; y < modules.size; ++y)
        EXPECT_EQ (modules.row (y), golden[y]) << "row " << y;
}

TEST (QrCodeDecoding, EachAddressReadsBackAsItself)
{
    for (const auto& text : texts)
    {
        for (const int pixelsPerModule : { 2, 4 })
        {
            SCOPED_TRACE (text + " at " + juce::String (pixelsPerModule) + " px");
            const auto read = qrreading::decode (remote::makeQrCode (text, pixelsPerModule));
            ASSERT_TRUE (read.error.isEmpty()) << read.error;
            EXPECT_EQ (read.text, text);
        }
    }
}
} // namespace
