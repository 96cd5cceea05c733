/*
 * Checks the arithmetic that decides where the window comes up, with rectangles standing in for
 * displays, so no window is opened. Saved text becomes a point through readSavedPosition,
 * nearestUserArea picks the display area for a window at that point, and placeWindow fits the
 * window into that area. A coordinate of -100 marks "nothing saved" and runs through the chain:
 * reading yields it for unusable text, and placing answers it by centring.
 */
#include "app/VeltraneEqStandaloneWindow.h"

#include <gtest/gtest.h>

namespace
{
const juce::Rectangle<int> screen { 0, 0, 1920, 1080 };

TEST (WindowPlacement, TableOfSavedPositions)
{
    // The marker in one coordinate is enough to centre the window: 960 - 300 = 660 and 540 - 200 =
    // 340. Other positions are clamped, with 1920 - 600 = 1320 as the largest x and 1080 - 400 =
    // 680 as the largest y.
    const struct
    {
        const char* name;
        juce::Point<int> saved;
        juce::Rectangle<int> expected;
    } cases[] = {
        { "no saved position: centred", { -100, -100 }, { 960 - 300, 540 - 200, 600, 400 } },
        { "x of -100 counts as none", { -100, 50 }, { 660, 340, 600, 400 } },
        { "y of -100 counts as none", { 50, -100 }, { 660, 340, 600, 400 } },
        { "inside: kept", { 100, 120 }, { 100, 120, 600, 400 } },
        { "right of the screen: right edge at the screen's", { 5000, 100 }, { 1320, 100, 600, 400 } },
        { "below the screen: bottom edge at the screen's", { 100, 3000 }, { 100, 680, 600, 400 } },
        { "above and left: top-left corner", { -900, -700 }, { 0, 0, 600, 400 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (VeltraneEqStandaloneWindow::placeWindow (c.saved, 600, 400, screen, screen), c.expected) << c.name;
}

TEST (WindowPlacement, LargerThanTheUserAreaIsAlignedTopLeft)
{
    // Lining up the right edge would put x at 510 - 600 = -90, and the bottom edge would put y at
    // 320 - 400 = -80. The left and top edges win instead, and the window keeps its size.
    const juce::Rectangle<int> area { 10, 20, 500, 300 };
    EXPECT_EQ (VeltraneEqStandaloneWindow::placeWindow ({ 200, 200 }, 600, 400, area, area), juce::Rectangle<int> (10, 20, 600, 400));
}

TEST (WindowPlacement, CentringUsesIntegerDivisionInEachTerm)
{
    const juce::Rectangle<int> area { 0, 0, 1001, 701 };
    EXPECT_EQ (VeltraneEqStandaloneWindow::placeWindow ({ -100, -100 }, 301, 201, area, area), juce::Rectangle<int> (500 - 150, 350 - 100, 301, 201));
}

TEST (WindowPlacement, SavedPositionReadsOnlyPlainWholeNumbers)
{
    // Each coordinate is judged alone: an empty x becomes -100 while its y stays 250. Blanks
    // around a number are accepted, but trailing letters, exponents and hex are not. The last pair
    // lies one past each end of the 32-bit range.
    const struct
    {
        const char* x;
        const char* y;
        juce::Point<int> expected;
    } cases[] = {
        { "472", "250", { 472, 250 } },
        { " -40 ", "0", { -40, 0 } },
        { "", "250", { -100, 250 } },
        { "12abc", "1e3", { -100, -100 } },
        { "-", "4-2", { -100, -100 } },
        { "--5", "0x10", { -100, -100 } },
        { "999999999", "-99999999", { 999999999, -99999999 } },
        { "2147483648", "-2147483649", { -100, -100 } },
    };

    for (const auto& c : cases)
    {
        juce::PropertySet settings;
        settings.setValue (VeltraneEqStandaloneWindow::windowXKey, c.x);
        settings.setValue (VeltraneEqStandaloneWindow::windowYKey, c.y);
        EXPECT_EQ (VeltraneEqStandaloneWindow::readSavedPosition (settings), c.expected) << c.x << ", " << c.y;
    }

    // Settings without the two keys give the same result as unreadable ones.
    EXPECT_EQ (VeltraneEqStandaloneWindow::readSavedPosition (juce::PropertySet()), juce::Point<int> (-100, -100));
}
} // namespace

namespace
{
TEST (WindowPlacement, TwoDisplaysTheNearestOneTakesAWindowOffBoth)
{
    // A wide display on the left and a smaller one to its right, top edges level.
    const juce::Rectangle<int> left { 0, 0, 1920, 1040 };
    const juce::Rectangle<int> right { 1920, 0, 1280, 984 };
    const juce::Array<juce::Rectangle<int>> areas { left, right };
    const juce::Rectangle<int> fallback { 0, 0, 800, 600 };

    // The display holding more of the window wins. At x 1800 the window has 120 pixels on the left
    // display and 480 on the right one; at x 1500 it has 420 and 180. At (1700, 1000) it reaches
    // 40 rows into the left display, which ends at 1040, and misses the right one, which ends at
    // 984.
    const struct
    {
        const char* name;
        juce::Point<int> saved;
        juce::Rectangle<int> expectedArea;
        juce::Rectangle<int> expectedWindow;
    } cases[] = {
        { "far left of both: the left one, not the last one", { -5000, 100 }, left, { 0, 100, 600, 400 } },
        { "far right of both: the right one", { 9000, 100 }, right, { 2600, 100, 600, 400 } },
        { "above the right one", { 2500, -3000 }, right, { 2500, 0, 600, 400 } },
        { "below the left one", { 300, 4000 }, left, { 300, 640, 600, 400 } },
        { "below both, touching only the left one", { 1700, 1000 }, left, { 1320, 640, 600, 400 } },
        { "mostly on the right one", { 1800, 50 }, right, { 1920, 50, 600, 400 } },
        { "mostly on the left one", { 1500, 50 }, left, { 1320, 50, 600, 400 } },
    };

    for (const auto& c : cases)
    {
        // The window is measured where it was saved, before any clamping; the area found is then
        // what placeWindow clamps it to.
        const auto area = VeltraneEqStandaloneWindow::nearestUserArea ({ c.saved.x, c.saved.y, 600, 400 }, areas, fallback);
        EXPECT_EQ (area, c.expectedArea) << c.name;
        EXPECT_EQ (VeltraneEqStandaloneWindow::placeWindow (c.saved, 600, 400, area, left), c.expectedWindow) << c.name;
    }

    // With no displays listed there is nothing to choose from, so the fallback comes back
    // unchanged.
    EXPECT_EQ (VeltraneEqStandaloneWindow::nearestUserArea ({ 0, 0, 10, 10 }, {}, fallback), fallback);
}
} // namespace
