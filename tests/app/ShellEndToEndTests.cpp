#include "app/VeltraneEqPluginHolder.h"
#include "app/VeltraneEqStandaloneWindow.h"
#include "support/DesktopDriver.h"

#include <gtest/gtest.h>

namespace
{
const juce::String appTitle = "Quorlan KX7 Control";

// The shipped binary, started under the test run's X display with a home folder of its own.
struct ShellEndToEnd : testing::Test
{
    void SetUp() override
    {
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
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"windowX\" val=\"" + x
               + "\"/><VALUE name=\"windowY\" val=\"" + y + "\"/></PROPERTIES>";
    }

    void writeSettings (const juce::String& text) const
    {
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText (text);
    }

    std::unique_ptr<juce::XmlElement> readSettings() const { return juce::parseXML (settingsFile()); }

    static juce::String settingsValue (const juce::XmlElement& xml, const juce::String& key)
    {
        if (auto* value = xml.getChildByAttribute ("name", key))
            return value->getStringAttribute ("val");

        return {};
    }

    juce::String launchAndFindWindow()
    {
        EXPECT_TRUE (driver.launch (KX7_APP_BINARY));
        const auto window = DesktopDriver::waitForWindow (appTitle);
        EXPECT_TRUE (window.has_value()) << "the window did not come up";
        return window.value_or ("");
    }

    // The close button is the last button at the right end of the window's own title bar.
    // On a loaded machine a click can reach a window that is not yet taking input; a user
    // would click again, and so does this.
    void clickCloseButton (const juce::String& window)
    {
        const auto g = DesktopDriver::geometry (window);

        if (DesktopDriver::clickUntil (
                g.x + g.width - 14, g.y + 12, [&]
                { return driver.waitForExit (0); },
                5000))
            return;

        ADD_FAILURE() << "the program did not quit from its close button";
    }

    juce::TemporaryFile home;
    DesktopDriver driver { home.getFile() };
};

TEST_F (ShellEndToEnd, OptionsMenuAboutBoxAndCloseButtonSaveTheSettings)
{
    const auto window = launchAndFindWindow();
    ASSERT_TRUE (window.isNotEmpty());
    const auto g = DesktopDriver::geometry (window);

    // Options sits at (3, 3) in the title bar and opens its menu, a window of its own, on mouse-down.
    ASSERT_TRUE (DesktopDriver::waitForWindowCount (window, 1));
    ASSERT_TRUE (DesktopDriver::clickUntilWindowCount (window, g.x + 30, g.y + 12, 2)) << "the Options menu did not open";

    // A menu ignores a click that comes right after it opened, so a user who is too quick
    // clicks the item again.
    const auto about = DesktopDriver::clickUntilWindow (g.x + 30 + 20, g.y + 12 + 12, "Quorlan KX7 Control Beta 0.1.6", 2000, 4);

    ASSERT_TRUE (about.has_value()) << "the About box did not open";
    DesktopDriver::screenshot (juce::File (KX7_BUILD_DIR).getChildFile ("about-box.png"));
    DesktopDriver::key ("Return");
    EXPECT_TRUE (DesktopDriver::waitForWindowToGo (*about)) << "the About box's OK did not close it";

    clickCloseButton (window);

    const auto xml = readSettings();
    ASSERT_NE (xml, nullptr) << "no settings file at " << settingsFile().getFullPathName();
    EXPECT_EQ (settingsValue (*xml, "windowX").getIntValue(), g.x);
    EXPECT_EQ (settingsValue (*xml, "windowY").getIntValue(), g.y);

    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (settingsValue (*xml, "filterState")));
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
    const auto first = DesktopDriver::geometry (window);

    // Drag the window by its title bar, away from the centre where it first came up.
    DesktopDriver::drag ({ first.x + 200, first.y + 12 }, { first.x + 200 - 60, first.y + 12 - 120 });
    const auto moved = DesktopDriver::geometry (window);
    ASSERT_NE (moved.x, first.x) << "the drag did not move the window";
    clickCloseButton (window);

    const auto xml = readSettings();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (settingsValue (*xml, "windowX").getIntValue(), moved.x);
    EXPECT_EQ (settingsValue (*xml, "windowY").getIntValue(), moved.y);

    window = launchAndFindWindow();
    ASSERT_TRUE (window.isNotEmpty());
    const auto second = DesktopDriver::geometry (window);
    EXPECT_EQ (second.x, moved.x);
    EXPECT_EQ (second.y, moved.y);
    clickCloseButton (window);
}

TEST_F (ShellEndToEnd, AHandWrittenPositionIsUsed)
{
    writeSettings (positionSettings ("37", "51"));
    const auto window = launchAndFindWindow();
    ASSERT_TRUE (window.isNotEmpty());
    const auto g = DesktopDriver::geometry (window);
    EXPECT_EQ (g.x, 37);
    EXPECT_EQ (g.y, 51);
    clickCloseButton (window);
}

TEST_F (ShellEndToEnd, APositionOffEveryScreenIsPulledBack)
{
    writeSettings (positionSettings ("50000", "-40000"));
    const auto window = launchAndFindWindow();
    ASSERT_TRUE (window.isNotEmpty());
    const auto g = DesktopDriver::geometry (window);
    const auto screen = DesktopDriver::screenSize();
    EXPECT_EQ (g.x + g.width, screen.getRight());
    EXPECT_EQ (g.y, 0);
    clickCloseButton (window);
}

TEST_F (ShellEndToEnd, BadSettingsFilesCentreTheWindow)
{
    const juce::String files[] = {
        "",
        "garbage \x01\x02 not xml <<<",
        positionSettings ("left", "top"),
    };

    for (const auto& text : files)
    {
        writeSettings (text);
        const auto window = launchAndFindWindow();
        ASSERT_TRUE (window.isNotEmpty()) << text;
        const auto g = DesktopDriver::geometry (window);
        const auto screen = DesktopDriver::screenSize();
        EXPECT_EQ (g.x, screen.getWidth() / 2 - g.width / 2) << text;
        EXPECT_EQ (g.y, screen.getHeight() / 2 - g.height / 2) << text;
        clickCloseButton (window);
    }
}
} // namespace
