// The shipped binary, unchanged, against the simulated unit's hidapi-compatible library.

#include "support/DesktopDriver.h"

#include <gtest/gtest.h>

namespace
{
// Takes the last word of each line nm prints and cuts off a symbol version after "@", then keeps
// the names that begin with hid_. A line ending in "U hid_open_path" gives hid_open_path.
juce::StringArray dynamicSymbols (const juce::String& file, const juce::String& kind)
{
    juce::StringArray symbols;

    for (const auto& line : juce::StringArray::fromLines (DesktopDriver::run ("nm -D " + kind + " " + file.quoted())))
    {
        const auto name = line.fromLastOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("@", false, false);

        if (name.startsWith ("hid_"))
            symbols.add (name);
    }

    return symbols;
}

TEST (SimulatedUnitLibrary, ExportsEveryHidFunctionTheProgramImports)
{
    const auto imported = dynamicSymbols (KX7_APP_BINARY, "--undefined-only");
    const auto exported = dynamicSymbols (KX7_SIM_HIDAPI_LIBRARY, "--defined-only");

    // Without this check an empty import list would let the loop below pass with nothing compared.
    ASSERT_TRUE (imported.contains ("hid_open_path")) << imported.joinIntoString (" ");

    for (const auto& symbol : imported)
        EXPECT_TRUE (exported.contains (symbol)) << symbol << " is imported by the program but not offered by the library";
}

TEST (SimulatedUnitLibrary, TheShippedProgramRunsWithItPreloaded)
{
    if (! DesktopDriver::hasDisplay())
        GTEST_SKIP() << "no X display; the test command starts one";

    juce::TemporaryFile home, simFolder;
    home.getFile().createDirectory();
    simFolder.getFile().createDirectory();

    juce::ChildProcess daemon;
    ASSERT_TRUE (daemon.start (juce::StringArray { KX7_SIM_TOOL, "serve", "--dir", simFolder.getFile().getFullPathName(), "--unit", "A1B2" }, 0));
    // The tool's wait command holds the test until the daemon answers or ten seconds pass. Its
    // exit status is echoed, because run hands back output rather than a status.
    EXPECT_EQ (DesktopDriver::run (juce::String (KX7_SIM_TOOL) + " --dir " + simFolder.getFile().getFullPathName().quoted() + " wait --timeout 10000; echo $?"), "0");

    DesktopDriver driver (home.getFile());
    // The second argument is written as shell assignments, so both paths are quoted in case they
    // hold spaces.
    ASSERT_TRUE (driver.launch (KX7_APP_BINARY,
                                "KX7_SIM_DIR=" + simFolder.getFile().getFullPathName().quoted() + " LD_PRELOAD=" + juce::String (KX7_SIM_PRELOAD).quoted()));

    const auto window = kx7desktop::desktop::waitForWindow ("Quorlan KX7 Control");
    EXPECT_TRUE (window.has_value());
    EXPECT_TRUE (driver.isRunning());

    // The program goes first, while the daemon it talks to is still there. The daemon is then
    // asked to shut down and given five seconds to end before the folders go out of scope.
    driver.stop();
    DesktopDriver::run (juce::String (KX7_SIM_TOOL) + " --dir " + simFolder.getFile().getFullPathName().quoted() + " shutdown");
    daemon.waitForProcessToFinish (5000);
}
} // namespace
