// Prints the whole program's figures, side by side with a bare JUCE window where that helps:
// time from process start to the window being shown and peak memory (the program's also with a
// settings file at its size limit, of tens of thousands of values), idle CPU with the front
// panel open (no unit; a unit open with sync off), and knob-to-wire latency (sync off and on).
// Run it on a display: scripts/with-display.sh build/release/bench/kx7_front_panel_bench
// [idle-seconds [start-runs]]; more runs of each start steady the medians on a busy machine.

#include "app/ProgramFace.h"
#include "app/VeltraneEqStandaloneApp.h"
#include "SimUnit.h"
#include "model/AudioPluginAudioProcessor.h"
#include "model/BoundedXml.h"
#include "support/CrowdedSettings.h"
#include "support/DesktopDriver.h"
#include "support/MessagePump.h"
#include "support/SimHidBackend.h"
#include "support/SimTool.h"
#include "ui/AudioPluginAudioProcessorEditor.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace
{
int64_t monotonicUs() { return kx7sim::nowMicros(); }

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(size_t) std::min ((double) values.size() - 1.0, p * (double) (values.size() - 1) + 0.5)];
}

juce::String statusField (int pid, const juce::String& field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith (field + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim();

    return {};
}

/** User plus system CPU seconds of a process so far. */
double cpuSeconds (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
    // After the command name: state is field 3, utime field 14, stime field 15 (1-based, of the whole line).
    const auto ticks = fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
    return (double) ticks / (double) sysconf (_SC_CLK_TCK);
}

struct Started
{
    int pid = 0;
    double secondsToWindow = 0.0;
};

/** Starts a program and waits for its window; the window is found by title. */
Started startAndWaitForWindow (juce::ChildProcess& process, const juce::String& command, const juce::String& title)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();

    if (! process.start (juce::StringArray { "/bin/sh", "-c", "exec " + command }, 0))
        return {};

    for (int i = 0; i < 4000; ++i)
    {
        const auto id = DesktopDriver::run ("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");

        if (id.isNotEmpty())
            return { DesktopDriver::run ("xdotool getwindowpid " + id).getIntValue(), (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 };

        juce::Thread::sleep (2);
    }

    return {};
}

struct StartFigures
{
    double seconds = 0.0;
    double peakMegabytes = 0.0;
};

/** A program to start: its command, its window's title, and what to do before each start. */
struct Program
{
    juce::String command, title;
    std::function<void()> beforeEachRun;
};

/** Each program's start figures, the medians of its runs. The programs take their runs in turn,
    so that a machine that is busy for a while weighs on all of them alike. */
std::vector<StartFigures> measureStarts (const std::vector<Program>& programs, int runs)
{
    std::vector<std::vector<double>> times (programs.size()), peaks (programs.size());

    for (int i = 0; i < runs; ++i)
    {
        for (size_t k = 0; k < programs.size(); ++k)
        {
            if (programs[k].beforeEachRun)
                programs[k].beforeEachRun();

            juce::ChildProcess process;
            const auto started = startAndWaitForWindow (process, programs[k].command, programs[k].title);

            if (started.pid == 0)
                continue;

            juce::Thread::sleep (1000); // the window is painted and the first passes are done
            times[k].push_back (started.secondsToWindow);
            peaks[k].push_back (statusField (started.pid, "VmHWM").getIntValue() / 1024.0);
            process.kill();
            process.waitForProcessToFinish (5000);
        }
    }

    std::vector<StartFigures> figures;

    for (size_t k = 0; k < programs.size(); ++k)
        figures.push_back ({ percentile (times[k], 0.5), percentile (peaks[k], 0.5) });

    return figures;
}

double idleCpuPercent (const juce::String& command, const juce::String& title, int seconds)
{
    juce::ChildProcess process;
    const auto started = startAndWaitForWindow (process, command, title);

    if (started.pid == 0)
        return -1.0;

    juce::Thread::sleep (2000);
    const auto before = cpuSeconds (started.pid);
    juce::Thread::sleep (seconds * 1000);
    const auto used = cpuSeconds (started.pid) - before;
    process.kill();
    process.waitForProcessToFinish (5000);
    return 100.0 * used / (double) seconds;
}

/** From a knob's value change in the editor to its report reaching the simulated unit. */
std::vector<double> knobToWireLatencies (bool syncOn, int samples)
{
    kx7sim::SimBus bus;
    bus.plug ("B1");
    SimHidBackend backend (bus);
    AudioPluginAudioProcessor processor (std::make_unique<ProgramFace>(), backend);
    juce::TemporaryFile presets;
    presets.getFile().createDirectory();

    std::vector<double> latencies;
    {
        processor.startLink();
        AudioPluginAudioProcessorEditor editor (processor, processor.getSession(), presets.getFile());
        pumpUntil ([&]
                   { return processor.getHidThread().isOpen(); });
        processor.getHidThread().setReadEnabled (syncOn);
        pumpFor (200);

        auto* knob = editor.leftPanel.findKnob ("gain_lo");

        for (int i = 0; i < samples; ++i)
        {
            bus.clearLog ("B1");
            const auto target = (i % 2 == 0) ? 5.0 : -5.0;
            const auto t0 = monotonicUs();
            knob->setValue (target, juce::sendNotificationSync);

            const auto arrived = [&]() -> int64_t
            {
                for (const auto& e : bus.log ("B1").value_or (std::vector<kx7sim::LogEntry> {}))
                    if (e.bytes.size() == 3 && e.bytes[1] == 3)
                        return e.timeUs;

                return 0;
            };

            if (pumpUntil ([&]
                           { return arrived() != 0; },
                           2000))
                latencies.push_back ((double) (arrived() - t0) / 1000.0);
        }
    }

    presets.getFile().deleteRecursively();
    return latencies;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto idleSeconds = argc > 1 ? juce::jmax (2, juce::String (argv[1]).getIntValue()) : 10;

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::printf ("No display: run it with scripts/with-display.sh.\n");
        return 1;
    }

    const auto home = juce::File::createTempFile ("home");
    home.createDirectory();
    const juce::String app = juce::String ("env HOME=") + home.getFullPathName().quoted() + " " + juce::String (KX7_APP_BINARY).quoted();
    const juce::String bare = juce::String (KX7_BARE_WINDOW_BINARY).quoted();
    const auto runs = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 5;

    // The settings file at its size limit, with tens of thousands of values the program does not
    // use; put back before a run if one saved over it. Only then: a file just written is still
    // being flushed while the next program starts.
    const auto crowdedHome = juce::File::createTempFile ("home");
    const auto settingsPath = VeltraneEqStandaloneApp::makeSettingsOptions ("Quorlan KX7 Control").getDefaultFile().getRelativePathFrom (juce::File ("~"));
    const auto crowdedFile = crowdedHome.getChildFile (settingsPath);
    const auto crowded = crowdedSettingsText (kx7::settingsFileLimits.maxBytes - 100, "100", "100", "0.");
    const juce::String withCrowded = juce::String ("env HOME=") + crowdedHome.getFullPathName().quoted() + " " + juce::String (KX7_APP_BINARY).quoted();
    const auto putBack = [&]
    {
        if (crowdedFile.loadFileAsString() != crowded)
        {
            crowdedFile.getParentDirectory().createDirectory();
            crowdedFile.replaceWithText (crowded);
        }
    };

    const auto starts = measureStarts ({ { bare, "Bare JUCE Window", {} },
                                         { app, "Quorlan KX7 Control", {} },
                                         { withCrowded, "Quorlan KX7 Control", putBack } },
                                       runs);
    const auto ratio = [&starts] (size_t k, bool memory)
    {
        return memory ? starts[k].peakMegabytes / juce::jmax (1.0e-6, starts[0].peakMegabytes)
                      : starts[k].seconds / juce::jmax (1.0e-6, starts[0].seconds);
    };

    std::printf ("Start to window shown, median of %d runs each, taken in turn, and peak memory (VmHWM):\n", runs);
    std::printf ("  bare JUCE window    %7.3f s  %7.1f MB\n", starts[0].seconds, starts[0].peakMegabytes);
    std::printf ("  Quorlan KX7 Control %7.3f s  %7.1f MB\n", starts[1].seconds, starts[1].peakMegabytes);
    std::printf ("  ratio               %7.2f    %7.2f     (targets 1.3 and 1.5)\n", ratio (1, false), ratio (1, true));
    std::printf ("  with a settings file of %d values, %lld bytes:\n", crowded.retainCharacters ("<").length() - 3, (long long) crowded.getNumBytesAsUTF8());
    std::printf ("  Quorlan KX7 Control %7.3f s  %7.1f MB\n", starts[2].seconds, starts[2].peakMegabytes);
    std::printf ("  ratio               %7.2f    %7.2f     (targets 1.3 and 1.5)\n", ratio (2, false), ratio (2, true));
    crowdedHome.deleteRecursively();

    std::printf ("\nIdle CPU with the front panel open, over %d s (target under 1 %% of one core):\n", idleSeconds);
    std::printf ("  bare JUCE window           %6.2f %%\n", idleCpuPercent (bare, "Bare JUCE Window", idleSeconds));
    std::printf ("  no unit                    %6.2f %%\n", idleCpuPercent (app, "Quorlan KX7 Control", idleSeconds));

    {
        const auto simFolder = juce::File::createTempFile ("kx7sim");
        SimTool sim (KX7_SIM_TOOL, simFolder);
        sim.start ({ "B1" });
        const auto withUnit = "env KX7_SIM_DIR=" + simFolder.getFullPathName().quoted() + " LD_PRELOAD=" + juce::String (KX7_SIM_PRELOAD).quoted() + " " + app;
        std::printf ("  a unit open, sync off      %6.2f %%\n", idleCpuPercent (withUnit, "Quorlan KX7 Control", idleSeconds));
        sim.stop();
        simFolder.deleteRecursively();
    }

    std::printf ("\nKnob to wire, from the knob's value change to the report at the unit:\n");

    for (const auto syncOn : { false, true })
    {
        const auto latencies = knobToWireLatencies (syncOn, 300);
        std::printf ("  sync %-3s  median %6.3f ms  99th percentile %6.3f ms  (%zu samples)\n",
                     syncOn ? "on" : "off",
                     percentile (latencies, 0.5),
                     percentile (latencies, 0.99),
                     latencies.size());
    }

    home.deleteRecursively();
    return 0;
}
