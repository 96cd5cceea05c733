/*
 * Starts the built application on an X display, works it with pointer and key events, and checks
 * window geometry, the windows that open and the settings left on disk. A test finds the window
 * with launchAndFindWindow, acts on it, and ends with clickCloseButton, which waits for the
 * process to exit. Settings are read after that exit, when the program can no longer change them.
 * The driver and the settings helpers share one home folder, so a file written before a launch is
 * found by the program, and a second launch sees what the first one saved.
 */
#include "app/VeltraneEqPluginHolder.h"
#include "app/VeltraneEqStandaloneWindow.h"
#include "support/DesktopDriver.h"

#include <gtest/gtest.h>

namespace
{
namespace desktop = kx7desktop::desktop;

const juce::String appTitle = "Quorlan KX7 Control";

// The shipped binary, started under the test run's X display with a home folder of its own.
struct ShellEndToEnd : testing::Test
{
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once and the test body is then not run, so the home
        // folder is not needed on that path.
        if (! DesktopDriver::hasDisplay())
            GTEST_SKIP() << "no X display; the test command starts one";

        home.getFile().createDirectory();
    }

    juce::File settingsFile() const
    {
        return home.getFile().getChildFile ("." + appTitle).getChildFile (appTitle + ".settings");
    }

    /** A settings file as the program writes it, holding only a window position. */
    static juce::String positionSettings (const juce::String& x, const juce::String& y)
    {
        // Both coordinates are text so that a test can put in words as well as numbers. They go in
        // unescaped, so they must not hold quotes or markup.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"windowX\" val=\"" + x
               + "\"/><VALUE name=\"windowY\" val=\"" + y + "\"/></PROPERTIES>";
    }

    void writeSettings (const juce::String& text) const
    {
        // Before the first launch the settings folder does not exist yet, and writing the file
        // needs it.
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText (text);
    }

    // The result is null if the file is missing or is not well-formed XML, so callers check it
    // before use.
    std::unique_ptr<juce::XmlElement> readSettings() const { return juce::parseXML (settingsFile()); }

    static juce::String settingsValue (const juce::XmlElement& xml, const juce::String& key)
    {
        // A missing key and an empty value both come back as an empty string, which getIntValue
        // turns into 0.
        if (auto* value = xml.getChildByAttribute ("name", key))
            return value->getStringAttribute ("val");

        return {};
    }

    juce::String launchAndFindWindow()
    {
        EXPECT_TRUE (driver.launch (KX7_APP_BINARY));
        const auto window = driver.waitForReadyWindow (appTitle);
        // Google Test's ASSERT macros need a function that returns void, so a failure here is
        // recorded with EXPECT and passed on as an empty string. Callers assert that the result is
        // not empty before they use it.
        EXPECT_TRUE (window.has_value()) << "the window did not come up ready: " << driver.lastWait << "\nthe program: " << driver.programReport();
        return window.value_or ("");
    }

    // The close button is the last button at the right end of the window's own title bar.
    void clickCloseButton (const juce::String& window)
    {
        const auto g = desktop::geometry (window);
        // For a window at (100, 50) that is 600 wide, the right edge is 700 and the click lands at
        // (686, 62). ASSERT leaves this helper only; the calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE (desktop::clickOn (window, { g.getRight() - 14, g.getY() + 12 })) << "the pointer was not over the close button";
        EXPECT_TRUE (driver.waitForExit (15000)) << "the program did not quit from its close button";
    }

    juce::TemporaryFile home;
    // Built from home, so it has to be declared after it; it is also destroyed first, while home
    // still exists.
    DesktopDriver driver { home.getFile() };
};

TEST_F (ShellEndToEnd, OptionsMenuAboutBoxAndCloseButtonSaveTheSettings)
{
    const auto window = launchAndFindWindow();
    ASSERT_TRUE (window.isNotEmpty());
    const auto g = desktop::geometry (window);

    // Options sits at (3, 3) in the title bar and opens its menu, a window of its own, on
    // mouse-down, at the pointer; About is its first item.
    ASSERT_TRUE (desktop::clickOn (window, g.getPosition() + juce::Point<int> (30, 12)));
    const auto menu = desktop::waitForMenuOf (window, driver.scratch());
    ASSERT_TRUE (menu.has_value()) << "the Options menu did not open";
    // The menu opened at the pointer, at (30, 12) from the window's corner. A further 20 to the
    // right and 12 down lands inside its first item.
    ASSERT_TRUE (desktop::clickOn (*menu, g.getPosition() + juce::Point<int> (30 + 20, 12 + 12))) << "the pointer was not over the menu's first item";
    const auto about = driver.waitForReadyWindow ("Quorlan KX7 Control Beta 0.1.6", 10000);

    ASSERT_TRUE (about.has_value()) << "the About box did not open: " << driver.lastWait;
    // The picture is kept in the build folder for people to look at; no check reads it.
    desktop::screenshot (juce::File (KX7_BUILD_DIR).getChildFile ("about-box.png"));
    desktop::key ("Return");
    EXPECT_TRUE (desktop::waitForWindowToGo (*about)) << "the About box's OK did not close it";

    clickCloseButton (window);

    const auto xml = readSettings();
    ASSERT_NE (xml, nullptr) << "no settings file at " << settingsFile().getFullPathName();
    // The window was not moved in this test, so the geometry taken before the first click is also
    // what must be saved.
    EXPECT_EQ (settingsValue (*xml, "windowX").getIntValue(), g.getX());
    EXPECT_EQ (settingsValue (*xml, "windowY").getIntValue(), g.getY());

    juce::MemoryBlock state;
    // This is JUCE's own text form of a memory block, not standard base64, so it has to be read
    // back with the matching JUCE call.
    ASSERT_TRUE (state.fromBase64Encoding (settingsValue (*xml, "filterState")));
    // The block is read as a four-byte tag, four bytes that are skipped, and XML text from offset
    // 8 up to its terminating zero. The size is checked first so that these reads start inside the
    // block.
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (state.getData())), 4), "VC2!");
    const auto stateXml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8));
    ASSERT_NE (stateXml, nullptr);
    EXPECT_EQ (stateXml->getTagName(), "VeltraneEqualizer");
    EXPECT_EQ (stateXml->getNumChildElements(), 37);
}

TEST_F (ShellEndToEnd, AWindowDraggedAwayComesBackThereAtTheNextLaunch)
{
    auto window = launchAndFindWindow();
    ASSERT_TRUE (window.isNotEmpty());
    const auto first = desktop::geometry (window);

    // Drag the window by its title bar, away from the centre where it first came up.
    desktop::drag ({ first.getX() + 200, first.getY() + 12 }, { first.getX() + 200 - 60, first.getY() + 12 - 120 });
    juce::Rectangle<int> moved;
    // The window may follow the drag with some delay, so its geometry is polled for up to five
    // seconds. The lambda leaves the last reading in moved, and if the window never moves, the
    // next check fails on it.
    waitUntil ([&]
               { return (moved = desktop::geometry (window)).getPosition() != first.getPosition(); },
               5000);
    ASSERT_NE (moved.getX(), first.getX()) << "the drag did not move the window";
    clickCloseButton (window);

    const auto xml = readSettings();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (settingsValue (*xml, "windowX").getIntValue(), moved.getX());
    EXPECT_EQ (settingsValue (*xml, "windowY").getIntValue(), moved.getY());

    // Same driver and same home folder: this launch starts from the settings the first run saved
    // when it closed.
    window = launchAndFindWindow();
    ASSERT_TRUE (window.isNotEmpty());
    const auto second = desktop::geometry (window);
    EXPECT_EQ (second.getX(), moved.getX());
    EXPECT_EQ (second.getY(), moved.getY());
    clickCloseButton (window);
}

TEST_F (ShellEndToEnd, AHandWrittenPositionIsUsed)
{
    writeSettings (positionSettings ("37", "51"));
    const auto window = launchAndFindWindow();
    ASSERT_TRUE (window.isNotEmpty());
    const auto g = desktop::geometry (window);
    EXPECT_EQ (g.getX(), 37);
    EXPECT_EQ (g.getY(), 51);
    clickCloseButton (window);
}

TEST_F (ShellEndToEnd, APositionOffEveryScreenIsPulledBack)
{
    writeSettings (positionSettings ("50000", "-40000"));
    const auto window = launchAndFindWindow();
    ASSERT_TRUE (window.isNotEmpty());
    const auto g = desktop::geometry (window);
    const auto screen = desktop::screenSize();
    // An x of 50000 is pulled back until the right edges meet, and a y of -40000 until the top
    // edges meet. With a 600 wide window on a 1920 wide screen, x becomes 1320.
    EXPECT_EQ (g.getX() + g.getWidth(), screen.getRight());
    EXPECT_EQ (g.getY(), 0);
    clickCloseButton (window);
}

TEST_F (ShellEndToEnd, BadSettingsFilesCentreTheWindow)
{
    // Three different failures: an empty file, text that is not XML, and well-formed settings
    // whose values are not numbers.
    const juce::String files[] = {
        "",
        "garbage \x01\x02 not xml <<<",
        positionSettings ("left", "top"),
    };

    for (const auto& text : files)
    {
        // The previous round's program may have saved a position on closing, so the file is
        // replaced before each launch.
        writeSettings (text);
        const auto window = launchAndFindWindow();
        ASSERT_TRUE (window.isNotEmpty()) << text;
        const auto g = desktop::geometry (window);
        const auto screen = desktop::screenSize();
        // Each half is rounded down by itself. For a screen 1000 wide and a window 301 wide this
        // gives 500 - 150 = 350, where halving the difference of 699 would give 349.
        EXPECT_EQ (g.getX(), screen.getWidth() / 2 - g.getWidth() / 2) << text;
        EXPECT_EQ (g.getY(), screen.getHeight() / 2 - g.getHeight() / 2) << text;
        clickCloseButton (window);
    }
}
} // namespace
