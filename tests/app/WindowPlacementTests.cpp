#include "app/VeltraneEqStandaloneWindow.h"

#include <gtest/gtest.h>

namespace
{
const juce::Rectangle<int> screen { 0, 0, 1920, 1080 };

TEST (WindowPlacement, TableOfSavedPositions)
{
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

    EXPECT_EQ (VeltraneEqStandaloneWindow::readSavedPosition (juce::PropertySet()), juce::Point<int> (-100, -100));
}
} // namespace
