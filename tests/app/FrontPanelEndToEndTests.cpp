// The shipped binary, unchanged, with simulated units behind the preloaded hidapi-compatible
// library, driven with real pointer events; what reached the units is read from their logs.

#include "app/VeltraneEqStandaloneApp.h"
#include "device/DeviceManager.h"
#include "support/DesktopDriver.h"
#include "support/FrontPanelLayout.h"
#include "support/SimTool.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
namespace desktop = kx7desktop::desktop;

using Messages = std::vector<std::pair<int, int>>;

const juce::String appTitle = "Quorlan KX7 Control";

bool isPeriodic (const std::pair<int, int>& m) { return m.first == DeviceManager::firstPeriodicIndex || m.first == DeviceManager::secondPeriodicIndex; }

struct FrontPanelEndToEnd : testing::Test
{
    void SetUp() override
    {
        if (! DesktopDriver::hasDisplay())
            GTEST_SKIP() << "no X display; the test command starts one";

        home.getFile().createDirectory();
        simFolder.getFile().createDirectory();
    }

    void TearDown() override
    {
        driver.stop();
        sim.stop();
    }

    void startSimulator (const juce::StringArray& serials) { ASSERT_TRUE (sim.start (serials)) << "the simulated unit's daemon did not start"; }

    /** Starts the program and finds where its front panel is on the screen. asUser runs it
        as an ordinary user (nobody), who keeps presets in the test's home folder rather than in
        the folder shared by every user. environment adds settings to the program's environment. */
    void launchApp (bool asOrdinaryUser = false, const juce::String& environment = {})
    {
        juce::String runAs;

        if (asOrdinaryUser)
        {
            for (const auto& folder : { home.getFile(), simFolder.getFile(), simFolder.getFile().getChildFile ("control.sock") })
                DesktopDriver::run ("chmod 777 " + folder.getFullPathName().quoted());

            runAs = " setpriv --reuid=nobody --regid=nogroup --clear-groups";
        }

        ASSERT_TRUE (driver.launch (KX7_APP_BINARY,
                                    "KX7_SIM_DIR=" + simFolder.getFile().getFullPathName().quoted() + " LD_PRELOAD=" + juce::String (KX7_SIM_PRELOAD).quoted() + " " + environment + runAs));
        const auto found = driver.waitForReadyWindow (appTitle);
        ASSERT_TRUE (found.has_value()) << "the window did not come up ready: " << driver.lastWait << "\nthe program: " << driver.programReport();
        window = *found;
        const auto g = desktop::geometry (window);

        panelOrigin = kx7panel::originInWindow (g.getX(), g.getY(), g.getWidth(), g.getHeight());
        windowOrigin = g.getPosition();
    }

    /** One unit, A1B2, and the program, which opens it by itself: its periodic reports arrive. */
    void startWithOneUnitOpen (bool asOrdinaryUser = false, const juce::String& environment = {})
    {
        startSimulator ({ "A1B2" });
        ASSERT_NO_FATAL_FAILURE (launchAndWaitForUnit (asOrdinaryUser, environment));
    }

    /** The program, once it has opened unit A1B2 by itself: its periodic reports arrive. */
    void launchAndWaitForUnit (bool asOrdinaryUser = false, const juce::String& environment = {})
    {
        launchApp (asOrdinaryUser, environment);
        ASSERT_FALSE (window.isEmpty());
        ASSERT_TRUE (waitFor ([&]
                              { return ! sent ("A1B2", true).empty(); }));
    }

    juce::Point<int> at (int x, int y) const { return panelOrigin + juce::Point<int> (x, y); }

    /** Clicks a point of the panel once, with the pointer seen over the program's window there. */
    void click (juce::Point<int> panelPoint) const
    {
        if (desktop::clickOn (window, panelOrigin + panelPoint))
            return;

        const auto under = DesktopDriver::run ("xdotool getmouselocation --shell");
        const auto id = juce::StringArray::fromLines (under).joinIntoString (" ").fromFirstOccurrenceOf ("WINDOW=", false, false).upToFirstOccurrenceOf (" ", false, false);
        ADD_FAILURE() << "the pointer was not over the window at panel point " << panelPoint.x << ", " << panelPoint.y
                      << "; under it: " << under << " named '" << DesktopDriver::run ("xdotool getwindowname " + id + " 2>&1")
                      << "', window " << window << " at " << DesktopDriver::run ("xdotool getwindowgeometry " + window + " 2>&1");
        DesktopDriver::run ("import -window root " + juce::File (KX7_BUILD_DIR).getChildFile ("end-to-end-pointer-not-over.png").getFullPathName().quoted());
    }

    /** Drags from a screen point by dy pixels in two-pixel moves, as a hand on a mouse does. */
    static void dragVertically (juce::Point<int> screenPoint, int dy) { desktop::dragVertically (screenPoint, dy); }

    /** The set-value reports that reached a unit, oldest first, without state requests. */
    Messages sent (const std::string& serial, bool withPeriodic = false)
    {
        Messages result;

        for (const auto& bytes : sim.log (serial))
            if (bytes.size() == 3 && bytes[0] == 0x02 && bytes[1] != 0xff)
                if (withPeriodic || ! isPeriodic ({ bytes[1], bytes[2] }))
                    result.emplace_back (bytes[1], bytes[2]);

        return result;
    }

    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 15000) { return waitUntil (condition, timeoutMs); }

    bool waitForMessage (const std::string& serial, std::pair<int, int> message, int timeoutMs = 15000)
    {
        return waitFor ([&]
                        {
                            const auto s = sent (serial);
                            return std::find (s.begin(), s.end(), message) != s.end(); },
                        timeoutMs);
    }

    /** Clicks a toggling control once and waits for its report. */
    void clickAndExpectSent (const std::string& serial, juce::Point<int> panelPoint, std::pair<int, int> expected)
    {
        click (panelPoint);
        EXPECT_TRUE (waitForMessage (serial, expected))
            << "clicking (" << panelPoint.x << ", " << panelPoint.y << ") did not send " << expected.first << " " << expected.second;
    }

    /** The reports up to the one a marker click sends: anything the previous action should not
        have sent has arrived before it. The marker is the left IN switch, whichever way it goes;
        the log must hold no report for it before the click. */
    Messages sentUpToMarker (const std::string& serial)
    {
        const auto isMarker = [] (const std::pair<int, int>& m)
        { return m.first == inButtonIndex; };

        click (leftInButton);
        waitFor ([&]
                 {
                     const auto s = sent (serial);
                     return std::any_of (s.begin(), s.end(), isMarker); });

        auto s = sent (serial);
        const auto marker = std::find_if (s.begin(), s.end(), isMarker);
        EXPECT_NE (marker, s.end()) << "the marker never reached the unit";
        s.erase (marker, s.end());
        return s;
    }

    juce::Image grab (juce::Rectangle<int> panelArea) const
    {
        return desktop::grab (panelArea + panelOrigin, home.getFile().getChildFile ("crop.png"));
    }

    /** A checksum of what a panel area shows, to see it change. */
    juce::int64 signatureOf (juce::Rectangle<int> panelArea) const { return desktop::signature (panelArea + panelOrigin, driver.scratch()); }

    /** The brightest red channel in a panel area: white text is 255, dimmed text far less. */
    int brightestIn (juce::Rectangle<int> panelArea) const
    {
        const auto image = grab (panelArea);
        int brightest = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                brightest = juce::jmax (brightest, (int) image.getPixelAt (x, y).getRed());

        return brightest;
    }

    static void screenshot (const juce::String& name)
    {
        desktop::screenshot (juce::File (KX7_BUILD_DIR).getChildFile (name));
    }

    static constexpr int inButtonIndex = 10;

    // Centres of controls on the panel, from its layout.
    const juce::Point<int> leftInButton = kx7panel::leftCentreOf ("in_button");
    const juce::Point<int> leftGainLoKnob = kx7panel::leftCentreOf ("gain_lo");
    const juce::Point<int> leftLoSwitch = kx7panel::leftCentreOf ("lo_switch");
    const juce::Point<int> dualMonoButton = kx7panel::stereoModeButtons[0];
    const juce::Point<int> stereoButton = kx7panel::stereoModeButtons[1];
    const juce::Point<int> syncButton = kx7panel::syncButton;
    const juce::Rectangle<int> selectorArea { 482, 7, 156, 21 };

    juce::TemporaryFile home, simFolder;
    SimTool sim { KX7_SIM_TOOL, simFolder.getFile() };
    DesktopDriver driver { home.getFile() };
    juce::String window;
    juce::Point<int> panelOrigin, windowOrigin;
};

//==============================================================================
TEST_F (FrontPanelEndToEnd, OneAttachedUnitIsOpenedAtStartAndKnobsAndSwitchesReachIt)
{
    startSimulator ({ "A1B2" });
    launchApp();
    ASSERT_FALSE (window.isEmpty());

    // Opened without any user action: the detection thread's periodic reports arrive.
    ASSERT_TRUE (waitFor ([&]
                          {
                              const auto s = sent ("A1B2", true);
                              return std::find (s.begin(), s.end(), std::make_pair (DeviceManager::firstPeriodicIndex, 1)) != s.end(); }));
    screenshot ("end-to-end-start.png");

    // Two clicks on a switch: on, then off.
    clickAndExpectSent ("A1B2", leftLoSwitch, { 12, 40 });
    clickAndExpectSent ("A1B2", leftLoSwitch, { 12, 0 });
    EXPECT_EQ (sent ("A1B2"), (Messages { { 12, 40 }, { 12, 0 } }));

    // Dragging the LO gain knob up crosses several steps; each goes out once, in order.
    sim.call ("clear-log A1B2");
    dragVertically (at (leftGainLoKnob.x, leftGainLoKnob.y), -40);
    const auto dragged = sentUpToMarker ("A1B2");
    ASSERT_GE (dragged.size(), 3u) << "the drag moved the knob by too few steps";

    for (size_t i = 0; i < dragged.size(); ++i)
        EXPECT_EQ (dragged[i], std::make_pair (3, 21 + (int) i)) << "report " << i;
}

TEST_F (FrontPanelEndToEnd, TwoAttachedUnitsOpenNothingUntilTheUserChooses)
{
    startSimulator ({ "A1B2", "C3D4" });
    launchApp();
    ASSERT_FALSE (window.isEmpty());

    EXPECT_GE (brightestIn (selectorArea), 230) << "the selector shows None in white";

    // Choose the second unit from the selector: it is opened, and the first one never was.
    // Its menu drops down under it, one row of the selector's height per entry: None, A1B2, C3D4.
    click (kx7panel::deviceSelector);
    const auto menu = desktop::waitForMenuOf (window, driver.scratch());
    ASSERT_TRUE (menu.has_value()) << "the selector's menu did not open";
    ASSERT_TRUE (desktop::clickOn (*menu, panelOrigin + kx7panel::deviceMenuRow (2))) << "the pointer was not over the menu's third row";
    ASSERT_TRUE (waitFor ([&]
                          { return ! sent ("C3D4", true).empty(); }))
        << "the chosen unit was not opened";
    EXPECT_TRUE (sent ("A1B2", true).empty());
}

TEST_F (FrontPanelEndToEnd, StereoCopiesLeftOntoRightThenMirrorsOnScreenOnly)
{
    ASSERT_NO_FATAL_FAILURE (startWithOneUnitOpen());

    clickAndExpectSent ("A1B2", leftLoSwitch, { 12, 40 });
    sim.call ("clear-log A1B2");

    // Stereo on: its own report first, then the whole right channel, now the left one's values.
    clickAndExpectSent ("A1B2", stereoButton, { 35, 40 });
    ASSERT_TRUE (waitForMessage ("A1B2", { 33, 0 }));
    const auto linked = sentUpToMarker ("A1B2");
    ASSERT_EQ (linked.size(), 18u);
    EXPECT_EQ (linked.front(), std::make_pair (35, 40));

    for (int k = 0; k < 17; ++k)
        EXPECT_EQ (linked[(size_t) k + 1].first, 17 + k) << "the right channel whole, in the unit's order";

    EXPECT_EQ (linked[13], std::make_pair (29, 40)) << "the right LO switch, copied from the left one";
    screenshot ("end-to-end-stereo.png");

    // A left knob turned with the channels linked moves the right one on screen and sends
    // nothing for the right channel.
    const juce::Rectangle<int> rightGainLoArea { 680, 283, 100, 100 };
    const auto rightOwnValue = signatureOf (rightGainLoArea);
    sim.call ("clear-log A1B2");
    dragVertically (at (leftGainLoKnob.x, leftGainLoKnob.y), -20);
    const auto turned = sentUpToMarker ("A1B2");
    ASSERT_FALSE (turned.empty());

    for (const auto& m : turned)
        EXPECT_EQ (m.first, 3) << "only the left LO gain goes out, not " << m.first;

    EXPECT_NE (signatureOf (rightGainLoArea), rightOwnValue) << "the right LO gain knob did not follow on screen";

    // Dual mono: its report only; putting the right channel's own values back on screen sends nothing.
    sim.call ("clear-log A1B2");
    clickAndExpectSent ("A1B2", dualMonoButton, { 34, 40 });
    EXPECT_EQ (sentUpToMarker ("A1B2"), (Messages { { 34, 40 } }));

    // Unlinked, the right knob shows its own parameter's value again.
    EXPECT_TRUE (waitFor ([&]
                          { return signatureOf (rightGainLoArea) == rightOwnValue; }))
        << "the right LO gain knob still shows the left channel's value";
}

TEST_F (FrontPanelEndToEnd, SyncTakesOverALateAnsweringUnitThenFollowsItsKnobs)
{
    startSimulator ({ "A1B2" });

    // The unit's own left LO gain and input switch differ from the program's, and it answers late.
    sim.turn ("A1B2", 3, 30);
    sim.turn ("A1B2", 10, 40);
    sim.call ("state-latency A1B2 150");

    ASSERT_NO_FATAL_FAILURE (launchAndWaitForUnit());

    // The screen starts from the unit's own state, sync on or off: its LO gain differs from the
    // right channel's, which the unit has at the program's default. Nothing of it goes back,
    // and switching sync on sends nothing either.
    const juce::Rectangle<int> leftGainLoArea { 130, 283, 100, 100 };
    const juce::Rectangle<int> rightGainLoArea { 680, 283, 100, 100 };
    EXPECT_TRUE (waitFor ([&]
                          { return signatureOf (leftGainLoArea) != signatureOf (rightGainLoArea); }))
        << "the unit's LO gain was not taken over";
    const auto atStart = sent ("A1B2");
    EXPECT_EQ (std::count (atStart.begin(), atStart.end(), std::make_pair (3, 30)), 0) << "the unit's LO gain went back to it";
    sim.call ("clear-log A1B2");
    click (syncButton);
    EXPECT_EQ (sentUpToMarker ("A1B2"), Messages {}) << "switching sync on sent something";
    screenshot ("end-to-end-synced.png");

    // A knob turned on the unit moves the knob on screen and nothing goes back.
    const auto before = signatureOf (leftGainLoArea);
    sim.call ("clear-log A1B2");
    sim.turn ("A1B2", 3, 10);
    EXPECT_TRUE (waitFor ([&]
                          { return signatureOf (leftGainLoArea) != before; }))
        << "the knob did not move on screen";
    EXPECT_EQ (sentUpToMarker ("A1B2"), Messages {});
}

TEST_F (FrontPanelEndToEnd, AnUnpluggedUnitIsDimmedAndClosedAndTakenOverAgainWhenItIsBack)
{
    ASSERT_NO_FATAL_FAILURE (startWithOneUnitOpen());
    click (syncButton);
    EXPECT_GE (brightestIn (selectorArea), 230);

    sim.call ("unplug A1B2");
    EXPECT_TRUE (waitFor ([&]
                          { return brightestIn (selectorArea) < 200; },
                          4000))
        << "the selector text was not dimmed";

    // Changed on its own panel while unplugged; plugged back, it is reopened and taken over.
    const juce::Rectangle<int> leftGainHiArea { 330, 283, 100, 100 };
    const auto before = signatureOf (leftGainHiArea);
    sim.turn ("A1B2", 5, 36);
    sim.call ("clear-log A1B2");
    sim.call ("plug A1B2");
    EXPECT_TRUE (waitFor ([&]
                          { return brightestIn (selectorArea) >= 230; },
                          4000))
        << "the selector text did not come back";
    EXPECT_TRUE (waitFor ([&]
                          { return signatureOf (leftGainHiArea) != before; }))
        << "the unit's change made while unplugged was not taken over";
    const auto afterPlug = sent ("A1B2");
    EXPECT_EQ (std::count (afterPlug.begin(), afterPlug.end(), std::make_pair (5, 36)), 0) << "the unit's change went back to it";
}

TEST_F (FrontPanelEndToEnd, AUnitThatStopsAnsweringNeverFreezesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE (startWithOneUnitOpen());

    const auto stateRequests = [&]
    {
        const auto log = sim.log ("A1B2");
        return std::count (log.begin(), log.end(), std::vector<int> { 0x02, 0xff, 0xff });
    };

    // Clicks the left LO switch once and waits for it to be drawn anew: milliseconds, or -1.
    const juce::Rectangle<int> leftLoSwitchArea { 160, 390, 40, 22 };
    const auto clickToRepaint = [&]
    {
        // Apart from the last click by more than a double click's time.
        juce::Thread::sleep (450);
        const auto before = signatureOf (leftLoSwitchArea);
        const auto clicked = juce::Time::getMillisecondCounterHiRes();
        click (leftLoSwitch);

        if (waitFor ([&]
                     { return signatureOf (leftLoSwitchArea) != before; },
                     4000))
            return juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - clicked);

        screenshot ("end-to-end-unanswered-click.png");
        return -1;
    };

    // The Options menu drops down at the pointer, over the Options button; a tooltip is a window
    // of the program too. So the menu is told by where it is.
    const auto optionsMenu = [&]() -> std::optional<juce::String>
    {
        for (const auto& id : desktop::otherWindowsOf (window))
        {
            const auto g = desktop::geometry (id);

            if (std::abs (g.getX() - (windowOrigin.x + 30)) <= 40 && std::abs (g.getY() - (windowOrigin.y + 12)) <= 40)
                return id;
        }

        return std::nullopt;
    };

    // One click opens the menu; once it has been up past the framework's guard against the
    // opening click's release, one click on an empty spot of the panel closes it.
    const juce::Point<int> emptyPanelSpot { 1060, 600 };
    const auto clickToMenu = [&]
    {
        const auto clicked = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (desktop::clickOn (window, windowOrigin + juce::Point<int> (30, 12)));

        if (! waitFor ([&]
                       { return optionsMenu().has_value(); },
                       4000))
        {
            screenshot ("end-to-end-menu-not-shown.png");
            return -1;
        }

        const auto ms = juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - clicked);
        desktop::waitForMenuOf (window, driver.scratch());
        EXPECT_TRUE (desktop::clickOn (window, panelOrigin + emptyPanelSpot));
        EXPECT_TRUE (waitFor ([&]
                              { return ! optionsMenu().has_value(); },
                              4000))
            << "the Options menu did not close";
        return ms;
    };

    // Sync on: the control thread is reading the unit all the time. The same clicks with the unit
    // answering give the figures to compare with (the pointer moves and screen grabs are in both).
    // The unit is asked for its state once when it is opened; sync asks again.
    ASSERT_TRUE (waitFor ([&]
                          { return stateRequests() >= 1; }))
        << "the unit was not asked for its state when it was opened";
    const auto askedAtOpen = stateRequests();
    click (syncButton);
    ASSERT_TRUE (waitFor ([&]
                          { return stateRequests() > askedAtOpen; }))
        << "sync did not ask the unit for its state";

    std::cout << "[ figure   ] unit answering: click to repainted switch " << clickToRepaint() << " ms, click to Options menu " << clickToMenu() << " ms\n";

    for (const bool whileAskingForState : { false, true })
    {
        SCOPED_TRACE (whileAskingForState ? "stopped while the state request waits" : "stopped while a unit is open");

        if (whileAskingForState)
        {
            // Plugged in again while sync is on, the unit is asked for its state; it is slow to
            // answer and stops meanwhile.
            sim.call ("unplug A1B2");
            ASSERT_TRUE (waitFor ([&]
                                  { return brightestIn (selectorArea) < 200; }))
                << "the unplugged unit was not closed";
            sim.call ("state-latency A1B2 3000");
            const auto asked = stateRequests();
            sim.call ("plug A1B2");
            ASSERT_TRUE (waitFor ([&]
                                  { return stateRequests() > asked; }))
                << "the state request was not sent";
        }

        ASSERT_TRUE (sim.signalDaemon ("STOP"));

        // Stuck for longer than a detection pass and its listing of the units, which fails
        // meanwhile and closes the unit; the window answers every click all the time.
        const auto stoppedAt = juce::Time::getMillisecondCounter();
        std::vector<int> repaints;
        const auto firstMenu = clickToMenu();

        while (juce::Time::getMillisecondCounter() - stoppedAt < 8000)
            repaints.push_back (clickToRepaint());

        const auto lastMenu = clickToMenu();
        EXPECT_TRUE (driver.isRunning());
        ASSERT_TRUE (sim.signalDaemon ("CONT"));

        EXPECT_EQ (std::count (repaints.begin(), repaints.end(), -1), 0) << "a click was not answered while the unit was stuck";
        EXPECT_NE (firstMenu, -1) << "the Options menu did not open right after the unit stopped";
        EXPECT_NE (lastMenu, -1) << "the Options menu did not open after the unit had been stuck for 8 s";
        std::cout << "[ figure   ] unit stuck: " << repaints.size() << " clicks in 8 s, slowest repaint "
                  << *std::max_element (repaints.begin(), repaints.end()) << " ms; Options menu " << firstMenu << " ms and " << lastMenu << " ms\n";

        // Running again: the unit is reopened (and, with sync on, taken over), and a click reaches it.
        sim.call ("state-latency A1B2 1");
        sim.call ("clear-log A1B2");
        ASSERT_TRUE (waitFor ([&]
                              { return ! sent ("A1B2", true).empty(); },
                              20000))
            << "nothing reached the unit after it ran again";
        // A reopened unit is taken over by sync first: what the answer moved goes out paced. The
        // click comes once no set-value report has come for a while.
        size_t lastCount = 0;
        ASSERT_TRUE (waitUntil ([&]
                                {
                                    const auto now = sent ("A1B2").size();
                                    const auto quiet = now == lastCount;
                                    lastCount = now;
                                    return quiet; },
                                15000,
                                400))
            << "the takeover never ended";
        const auto isLoSwitch = [] (const std::pair<int, int>& m)
        { return m.first == 12; };

        sim.call ("clear-log A1B2");
        click (leftLoSwitch);
        EXPECT_TRUE (waitFor ([&]
                              {
                                  const auto s = sent ("A1B2");
                                  return std::any_of (s.begin(), s.end(), isLoSwitch); }))
            << "a click after the unit ran again never reached it";
    }

    // And the unit's own knob is followed again.
    const juce::Rectangle<int> leftGainLoArea { 130, 283, 100, 100 };
    const auto knobBefore = signatureOf (leftGainLoArea);
    sim.turn ("A1B2", 3, 8);
    const auto followed = waitFor ([&]
                                   { return signatureOf (leftGainLoArea) != knobBefore; });

    if (! followed)
        screenshot ("end-to-end-knob-not-followed.png");

    EXPECT_TRUE (followed) << "the unit's knob was not followed after it ran again";
}

TEST_F (FrontPanelEndToEnd, ClosedWithAStuckUnitTheWindowGoesAtOnceAndTheProgramEndsCleanly)
{
    // Each call to the stuck unit is held for two minutes, as a system may take to give up on a
    // unit; the program must not wait for them.
    constexpr int callHeldMs = 120000;
    ASSERT_NO_FATAL_FAILURE (startWithOneUnitOpen (false, "KX7_SIM_CONTROL_TIMEOUT_MS=" + juce::String (callHeldMs)));
    clickAndExpectSent ("A1B2", leftLoSwitch, { 12, 40 });

    // The unit stops answering; the user closes the window with its close button.
    ASSERT_TRUE (sim.signalDaemon ("STOP"));
    juce::Thread::sleep (500);
    const auto g = desktop::geometry (window);
    const auto closed = juce::Time::getMillisecondCounterHiRes();

    // The window goes at once; the program waits for its calls to the stuck unit for a few
    // seconds, and then ends with success, its settings written, without waiting for them.
    ASSERT_TRUE (desktop::clickOn (window, { g.getRight() - 14, g.getY() + 12 })) << "the pointer was not over the close button";
    EXPECT_TRUE (desktop::waitForWindowToGo (window, 4000)) << "the window stayed";
    const auto windowGone = juce::Time::getMillisecondCounterHiRes() - closed;
    ASSERT_TRUE (driver.waitForExit (callHeldMs / 4)) << "the program waited for its calls to the unit";
    const auto ended = juce::Time::getMillisecondCounterHiRes() - closed;
    EXPECT_EQ (driver.exitCode(), 0);

    // The calls were still held when it ended: it gave them the whole limit first.
    EXPECT_GE (ended, VeltraneEqStandaloneApp::shutdownLimitMs);
    std::cout << "[ figure   ] closed with the unit stuck: window gone after " << juce::roundToInt (windowGone) << " ms, program ended after "
              << juce::roundToInt (ended) << " ms\n";

    const auto settings = juce::parseXML (home.getFile().getChildFile (".Quorlan KX7 Control/Quorlan KX7 Control.settings"));
    ASSERT_NE (settings, nullptr) << "the settings were not written";
    juce::MemoryBlock state;
    const auto* stateValue = settings->getChildByAttribute ("name", "filterState");
    ASSERT_NE (stateValue, nullptr);
    ASSERT_TRUE (state.fromBase64Encoding (stateValue->getStringAttribute ("val")));
    ASSERT_GT (state.getSize(), 8u);
    const auto stateXml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8));
    ASSERT_NE (stateXml, nullptr);
    const auto* loSwitch = stateXml->getChildByAttribute ("id", "lo_switch_left");
    ASSERT_NE (loSwitch, nullptr);
    EXPECT_EQ (loSwitch->getDoubleAttribute ("value"), 1.0) << "the switch turned on before closing was not kept";
}

TEST_F (FrontPanelEndToEnd, PresetsSavedThroughTheDialogAndSteppedThroughSendTheWholeChannelPaced)
{
    if (DesktopDriver::run ("id -u nobody").isEmpty() || DesktopDriver::run ("command -v setpriv").isEmpty())
        GTEST_SKIP() << "needs the user nobody and setpriv, to keep presets out of the shared folder";

    // A checkout inside a private folder (root's home, say) is out of that user's reach.
    const auto reachable = "setpriv --reuid=nobody --regid=nogroup --clear-groups test -x " + juce::String (KX7_APP_BINARY).quoted()
                           + " -a -r " + juce::String (KX7_SIM_HIDAPI_LIBRARY).quoted() + " && echo yes";

    if (DesktopDriver::run (reachable) != "yes")
        GTEST_SKIP() << "the user nobody cannot run the program where it was built";

    ASSERT_NO_FATAL_FAILURE (startWithOneUnitOpen (true));

    const auto presetFolder = home.getFile().getChildFile ("Documents/Tolvermar_Audio/Quorlan_KX7_Control");

    // The whole left channel: indices 0 to 16 in order, each at least the 22 ms hold after the last.
    const auto expectWholeLeftChannel = [&] (const char* what)
    {
        ASSERT_TRUE (waitFor ([&]
                              { return sent ("A1B2").size() >= 17; }))
            << what << ": the channel was not sent";
        std::vector<juce::int64> times;
        Messages messages;

        for (const auto& report : sim.timedLog ("A1B2"))
        {
            if (report.bytes.size() == 3 && report.bytes[0] == 0x02 && report.bytes[1] < 17)
            {
                messages.emplace_back (report.bytes[1], report.bytes[2]);
                times.push_back (report.timeUs);
            }
        }

        ASSERT_EQ (messages.size(), 17u) << what;

        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ (messages[i].first, (int) i) << what;

        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_GE (times[i] - times[i - 1], 22000) << what << ": message " << i << " came too soon";
    };

    // Save from the left channel through the save dialog: click into its file box, type the name.
    sim.call ("clear-log A1B2");
    click (kx7panel::presetSaveButton);
    const auto dialog = driver.waitForReadyWindow ("Enter the name of the preset.", 10000);
    ASSERT_TRUE (dialog.has_value()) << "the save dialog did not open: " << driver.lastWait;

    // Its file name box takes the focus from a click; Return is pressed once the typed name
    // shows in it.
    const auto g = desktop::geometry (*dialog);
    const juce::Rectangle<int> nameBox { g.getX(), g.getBottom() - 80, g.getWidth(), 30 };
    ASSERT_TRUE (desktop::clickOn (*dialog, { g.getCentreX(), g.getBottom() - 65 }));
    const auto emptyBox = desktop::signature (nameBox, driver.scratch());
    desktop::type ("Warm");
    ASSERT_TRUE (waitFor ([&]
                          { return desktop::signature (nameBox, driver.scratch()) != emptyBox; }))
        << "the name typed did not show in the dialog";
    desktop::key ("Return");

    ASSERT_TRUE (waitFor ([&]
                          { return presetFolder.getChildFile ("Warm.preset").existsAsFile(); }))
        << "nothing was saved in " << presetFolder.getFullPathName();
    expectWholeLeftChannel ("saving reloads and sends the channel");

    // Step right, step left and reset each load the preset again and send the whole channel.
    const struct
    {
        const char* name;
        juce::Point<int> button;
    } steps[] = { { "step right", kx7panel::presetRightButton }, { "step left", kx7panel::presetLeftButton }, { "reset", kx7panel::presetResetButton } };

    for (const auto& step : steps)
    {
        sim.call ("clear-log A1B2");
        click (step.button);
        expectWholeLeftChannel (step.name);
    }
}

TEST_F (FrontPanelEndToEnd, TheAdvancedSettingsDialogOpensFromTheOptionsMenuAndDrivesItsIndices)
{
    ASSERT_NO_FATAL_FAILURE (startWithOneUnitOpen());

    // The Options menu, then its second item, under About.
    ASSERT_TRUE (desktop::clickOn (window, windowOrigin + juce::Point<int> (30, 12)));
    const auto menu = desktop::waitForMenuOf (window, driver.scratch());
    ASSERT_TRUE (menu.has_value()) << "the Options menu did not open";
    ASSERT_TRUE (desktop::clickOn (*menu, windowOrigin + juce::Point<int> (50, 46))) << "the pointer was not over the menu's second item";
    const auto dialog = driver.waitForReadyWindow ("Advanced Settings", 10000);

    ASSERT_TRUE (dialog.has_value()) << "the Advanced Settings dialog did not open: " << driver.lastWait;
    const auto g = desktop::geometry (*dialog);
    // The dialog's content starts at the top of its window (the system draws any title bar outside it).
    const juce::Point<int> content { g.getX() + (g.getWidth() - 490) / 2, g.getY() };
    screenshot ("end-to-end-advanced-settings.png");

    sim.call ("clear-log A1B2");
    ASSERT_TRUE (desktop::clickOn (*dialog, content + juce::Point<int> (6 + 37, 5 + 12)));
    EXPECT_TRUE (waitForMessage ("A1B2", { 50, 1 })) << "button0 did not reach index 50";

    dragVertically (content + juce::Point<int> (87 + 37, 150 + 30), -20);
    EXPECT_TRUE (waitForMessage ("A1B2", { 77, 1 })) << "knob7 did not reach index 77";
}
} // namespace
