// The Windows program under Wine with the simulated unit SIM1 behind the simulated hidapi.dll,
// driven with real pointer events as the Linux end-to-end tests drive the Linux program; what
// reached the unit is read from the daemon's bus, which runs in this test.

#include "WineRun.h"

#include "device/DeviceManager.h"
#include "sim/SimTestDaemon.h"
#include "support/DesktopDriver.h"
#include "support/FrontPanelLayout.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>

namespace
{
namespace desktop = kx7desktop::desktop;

using Messages = std::vector<std::pair<int, int>>;

const juce::String title = "Quorlan KX7 Control";
constexpr int inButtonIndex = 10;

struct WindowsProgram : testing::Test
{
    void SetUp() override
    {
        if (! DesktopDriver::hasDisplay())
            GTEST_SKIP() << "no X display; the test command starts one";

        ASSERT_EQ (kx7wine::whyNot(), juce::String());
        ASSERT_TRUE (daemon.startStatus.ok) << daemon.startStatus.message;
        ASSERT_TRUE (daemon.bus.plug ("SIM1").ok);
        ASSERT_TRUE (kx7wine::stageWithSimulatedUnit (folder.getFile()));
        kx7wine::forgetEverythingKept();
    }

    void TearDown() override { program.terminate (3000); }

    /** Starts the Windows program and waits until its window is ready for a click (drawn). */
    void launch (const std::vector<std::string>& environment = {})
    {
        const auto exe = folder.getFile().getChildFile ("quorlan-kx7-control.exe");
        ASSERT_TRUE (program.start (kx7wine::underWine (exe, {}, daemon.directory, environment), output(), folder.getFile(), true));
        const auto found = desktop::waitForReadyWindowTitled (title, folder.getFile().getChildFile ("grab.png"), 90000, &lastWait);
        ASSERT_TRUE (found.has_value()) << "the window did not come up ready: " << lastWait << "\n"
                                        << output().loadFileAsString();
        window = *found;
        const auto g = desktop::geometry (window);
        panelOrigin = kx7panel::originInWindow (g.getX(), g.getY(), g.getWidth(), g.getHeight());
    }

    juce::File output() const { return folder.getFile().getChildFile ("program-output.txt"); }

    /** The set-value reports SIM1 received, oldest first, without state requests. */
    Messages sent (bool withPeriodic = false)
    {
        Messages result;

        for (const auto& entry : daemon.bus.log ("SIM1").value_or (std::vector<kx7sim::LogEntry> {}))
            if (entry.bytes.size() == 3 && entry.bytes[0] == 0x02 && entry.bytes[1] != 0xff)
                if (withPeriodic || (entry.bytes[1] != DeviceManager::firstPeriodicIndex && entry.bytes[1] != DeviceManager::secondPeriodicIndex))
                    result.emplace_back (entry.bytes[1], entry.bytes[2]);

        return result;
    }

    bool stateRequested()
    {
        for (const auto& entry : daemon.bus.log ("SIM1").value_or (std::vector<kx7sim::LogEntry> {}))
            if (entry.bytes == std::vector<uint8_t> { 0x02, 0xff, 0xff })
                return true;

        return false;
    }

    juce::Point<int> at (juce::Point<int> panelPoint) const { return panelOrigin + panelPoint; }

    void click (juce::Point<int> panelPoint) const
    {
        EXPECT_TRUE (desktop::clickOn (window, at (panelPoint))) << "the pointer was not over the window at " << panelPoint.x << ", " << panelPoint.y;
    }

    /** The reports up to the one a click on the left IN switch sends: what an action before it
        should not have sent has arrived by then. */
    Messages sentUpToMarker()
    {
        const auto isMarker = [] (const std::pair<int, int>& m)
        { return m.first == inButtonIndex; };

        click (kx7panel::leftCentreOf ("in_button"));
        EXPECT_TRUE (waitUntil ([&]
                                { const auto s = sent(); return std::any_of (s.begin(), s.end(), isMarker); },
                                15000))
            << "the marker never reached the unit";
        auto s = sent();
        s.erase (std::find_if (s.begin(), s.end(), isMarker), s.end());
        return s;
    }

    juce::int64 signatureOf (juce::Rectangle<int> panelArea) const
    {
        return desktop::signature (panelArea + panelOrigin, folder.getFile().getChildFile ("grab.png"));
    }

    // Where the left LO gain knob is drawn.
    const juce::Rectangle<int> leftGainLoArea { 130, 283, 100, 100 };

    SimTestDaemon daemon;
    juce::TemporaryFile folder;
    kx7desktop::Program program;
    juce::String window, lastWait;
    juce::Point<int> panelOrigin;
};

//==============================================================================
/** How Windows draws for the program: each of these starts it and drags a knob. */
struct Display
{
    const char* name;
    bool withDirect3D;       // Wine's own renderer, or Direct3D off (as on many virtual machines)
    bool withoutDxgiFactory; // a dxgi.dll that cannot make a factory, as where Direct3D is missing
};

void PrintTo (const Display& display, std::ostream* os) { *os << display.name; }

const Display displays[] = {
    { "Direct3DOff", false, false },
    { "WinesDirect3D", true, false },
    { "NoDxgiFactory", false, true },
};

struct WindowsProgramStarts : WindowsProgram,
                              testing::WithParamInterface<Display>
{
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (WindowsProgram::SetUp());

        if (IsSkipped())
            return;

        const auto& display = GetParam();

        if (display.withDirect3D)
        {
            const auto prefix = kx7wine::prefixWithDirect3D();
            ASSERT_TRUE (prefix.getChildFile ("system.reg").existsAsFile())
                << "no Wine prefix with Direct3D in KX7_WINE_PREFIX_D3D; scripts/test-windows.sh makes one";
            kx7wine::forgetEverythingKept (prefix);
            environment.push_back ("WINEPREFIX=" + prefix.getFullPathName().toStdString());
        }

        if (display.withoutDxgiFactory)
        {
            const auto dxgi = kx7wine::windowsBuild().getChildFile ("tests/windows/failing-dxgi/dxgi.dll");
            ASSERT_TRUE (dxgi.copyFileTo (folder.getFile().getChildFile ("dxgi.dll"))) << "no " << dxgi.getFullPathName();
            environment.push_back ("WINEDLLOVERRIDES=dxgi=n,b");
        }
    }

    std::vector<std::string> environment;
};

TEST_P (WindowsProgramStarts, OpensSim1AtStartAndADragOnAKnobReachesItAndTheScreen)
{
    ASSERT_NO_FATAL_FAILURE (launch (environment));

    // Opened without any user action: the unit is asked for its state and the detection
    // thread's periodic reports arrive.
    ASSERT_TRUE (waitUntil ([&]
                            { return stateRequested() && ! sent (true).empty(); },
                            30000))
        << "SIM1 was not opened at start";

    // Dragging the left LO gain knob up crosses several steps; each goes out once, in order, and
    // the knob on screen follows.
    const auto before = signatureOf (leftGainLoArea);
    ASSERT_TRUE (daemon.bus.clearLog ("SIM1").ok);
    desktop::dragVertically (at (kx7panel::leftCentreOf ("gain_lo")), -40);
    const auto dragged = sentUpToMarker();
    ASSERT_GE (dragged.size(), 3u) << "the drag moved the knob by too few steps";

    for (size_t i = 0; i < dragged.size(); ++i)
        EXPECT_EQ (dragged[i], std::make_pair (3, 21 + (int) i)) << "report " << i;

    EXPECT_TRUE (waitUntil ([&]
                            { return signatureOf (leftGainLoArea) != before; },
                            15000))
        << "the knob did not move on screen";
}

INSTANTIATE_TEST_SUITE_P (WindowsProgram, WindowsProgramStarts, testing::ValuesIn (displays), [] (const auto& info)
                          { return std::string (info.param.name); });

TEST_F (WindowsProgram, WithSyncOnTheUnitsKnobReachesTheScreenAndIsNotSentBack)
{
    ASSERT_NO_FATAL_FAILURE (launch());
    ASSERT_TRUE (waitUntil ([&]
                            { return stateRequested(); },
                            30000));

    // Switching sync on asks the unit for its whole state again, and sends nothing else.
    ASSERT_TRUE (daemon.bus.clearLog ("SIM1").ok);
    click (kx7panel::syncButton);
    ASSERT_TRUE (waitUntil ([&]
                            { return stateRequested(); },
                            15000))
        << "sync was not switched on";
    EXPECT_EQ (sentUpToMarker(), Messages {}) << "switching sync on sent something";

    // A knob turned on the unit moves the knob on screen, and nothing goes back.
    const auto before = signatureOf (leftGainLoArea);
    ASSERT_TRUE (daemon.bus.clearLog ("SIM1").ok);
    ASSERT_TRUE (daemon.bus.turn ("SIM1", 3, 10).ok);
    EXPECT_TRUE (waitUntil ([&]
                            { return signatureOf (leftGainLoArea) != before; },
                            15000))
        << "the knob did not move on screen";
    EXPECT_EQ (sentUpToMarker(), Messages {}) << "the unit's own change went back to it";
}

//==============================================================================
/** The colour most pixels of the image have: the panel's background. */
juce::Colour commonestColour (const juce::Image& image)
{
    std::map<juce::uint32, int> counts;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];

    const auto most = std::max_element (counts.begin(), counts.end(), [] (const auto& a, const auto& b)
                                        { return a.second < b.second; });
    return most == counts.end() ? juce::Colour() : juce::Colour (most->first);
}

struct Look
{
    juce::Rectangle<int> window;
    juce::Colour background;
};

Look lookOf (const juce::String& window, const juce::File& scratch, const juce::File& keep)
{
    const auto g = desktop::geometry (window);
    const auto image = desktop::grab (g, scratch);
    scratch.copyFileTo (keep);
    return { g, commonestColour (image) };
}

// The front panel under Wine is the Linux one: the same size and the same background, so the
// window's layout and drawing (fonts aside) do not depend on the platform.
TEST_F (WindowsProgram, TheFrontPanelHasTheLinuxProgramsSizeAndBackground)
{
    ASSERT_NO_FATAL_FAILURE (launch());
    const auto build = juce::File (KX7_BUILD_DIR);
    const auto underWine = lookOf (window, folder.getFile().getChildFile ("grab.png"), build.getChildFile ("wine-front-panel.png"));
    program.terminate (3000);
    ASSERT_TRUE (desktop::waitForWindowToGo (window, 20000));

    // The Linux program on a simulated unit of its own, with a home folder of its own.
    juce::TemporaryFile home;
    home.getFile().createDirectory();
    DesktopDriver linuxProgram (home.getFile());
    ASSERT_TRUE (linuxProgram.launch (KX7_APP_BINARY, "KX7_SIM_DIR=" + juce::String (daemon.directory).quoted() + " LD_PRELOAD=" + juce::String (KX7_SIM_PRELOAD).quoted()));
    const auto linuxWindow = linuxProgram.waitForReadyWindow (title);
    ASSERT_TRUE (linuxWindow.has_value()) << linuxProgram.lastWait << "\n"
                                          << linuxProgram.programReport();
    const auto native = lookOf (*linuxWindow, linuxProgram.scratch(), build.getChildFile ("linux-front-panel.png"));
    linuxProgram.stop();

    std::cout << "Windows window " << underWine.window.getWidth() << "x" << underWine.window.getHeight() << ", background "
              << underWine.background.toDisplayString (false) << "; Linux window " << native.window.getWidth() << "x"
              << native.window.getHeight() << ", background " << native.background.toDisplayString (false) << std::endl;

    EXPECT_EQ (underWine.window.getWidth(), native.window.getWidth());
    EXPECT_EQ (underWine.window.getHeight(), native.window.getHeight());
    EXPECT_GE (underWine.window.getWidth(), kx7panel::width);
    EXPECT_GE (underWine.window.getHeight(), kx7panel::height);

    for (const auto& [w, l] : { std::make_pair (underWine.background.getRed(), native.background.getRed()),
                                std::make_pair (underWine.background.getGreen(), native.background.getGreen()),
                                std::make_pair (underWine.background.getBlue(), native.background.getBlue()) })
        EXPECT_NEAR ((int) w, (int) l, 4) << "the backgrounds differ";
}
} // namespace
