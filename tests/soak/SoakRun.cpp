// The soak run: the shipped program, unchanged, against two simulated units for a given time,
// driven from both ends at once, then checked against what the units received.
//
//   scripts/soak.sh [seconds] [--seed N]                    (builds, then runs this on a display)
//   build/release/tests/soak/kx7_soak [seconds] [--seed N]  (on a display: scripts/with-display.sh)
//
// From the program's side: knob drags, switch clicks, stereo-mode clicks, sync toggles, preset
// steps and resets, and presets saved through the save dialog. From the units' side: their own
// knobs and switches turned, the chosen unit unplugged and plugged back every few seconds, and
// read and write faults injected. The program only ever has unit SOAKA chosen; SOAKB is attached
// the whole time and must receive nothing. Meanwhile a reader reads every preset file over and
// over and checks that each read is one whole preset.
//
// At the end, with the units' own controls still and sync off, the user changes controls once
// more, and the unit must hold the program's value of each index the user changed last. Then sync
// is switched on, the program is closed through its window and its saved state is compared with
// the unit's; its wire journal is compared with the unit's log. Every figure is
// printed; the exit status is 1 if any check failed, 2 if the run could not be set up.

#include "SoakRun.h"

namespace kx7soak
{
bool SoakRun::setUp()
{
    char pattern[] = "/tmp/kx7-soak-XXXXXX";

    if (mkdtemp (pattern) == nullptr)
        return false;

    folder = juce::File (pattern);
    home = folder.getChildFile ("home");
    simFolder = folder.getChildFile ("sim");
    journalFile = folder.getChildFile ("wire-journal.txt");
    finalJournalFile = folder.getChildFile ("wire-journal-final-sync.txt");
    appLog = folder.getChildFile ("app.log");
    simLog = folder.getChildFile ("kx7-sim.log");
    scratch = folder.getChildFile ("sync-button.png");
    presetFolder = home.getChildFile ("Documents/Tolvermar_Audio/Quorlan_KX7_Control");
    actions.open (folder.getChildFile ("actions.txt"));

    home.createDirectory();
    simFolder.createDirectory();
    journalFile.create();
    finalJournalFile.create();

    // As root, the program runs as the user nobody (see below), who must reach these.
    chmod (folder.getFullPathName().toRawUTF8(), 0755);
    chmod (home.getFullPathName().toRawUTF8(), 0777);
    chmod (simFolder.getFullPathName().toRawUTF8(), 0755); // the daemon serves no folder others can write to
    chmod (journalFile.getFullPathName().toRawUTF8(), 0666);
    chmod (finalJournalFile.getFullPathName().toRawUTF8(), 0666);

    std::printf ("Soak run: %d s, seed %u\n  folder  %s\n  app log %s\n  journal %s\n\n", options.seconds, options.seed,
                 folder.getFullPathName().toRawUTF8(), appLog.getFullPathName().toRawUTF8(), journalFile.getFullPathName().toRawUTF8());
    std::fflush (stdout);

    if (! daemon.start ({ KX7_SIM_TOOL, "serve", "--dir", simFolder.getFullPathName().toStdString(), "--unit", chosenUnit.toStdString(), "--unit", otherUnit.toStdString() },
                        simLog, folder, true))
        return false;

    sim = std::make_unique<Sim> (simFolder);

    if (! sim->call ("wait --timeout 10000"))
    {
        std::printf ("The simulated units' daemon did not answer; see %s\n", simLog.getFullPathName().toRawUTF8());
        return false;
    }

    chmod (simFolder.getChildFile ("control.sock").getFullPathName().toRawUTF8(), 0777);

    return launchProgram (journalFile);
}

/** Starts the program with its wire journal going to this file, waits for its window and
    chooses the unit in its device selector. */
bool SoakRun::launchProgram (const juce::File& journalTo)
{
    // Run as root, the program could write the presets into the folder shared by every user; as
    // the user nobody it keeps them in this run's own home folder.
    std::vector<std::string> command;

    if (geteuid() == 0)
    {
        const auto reachable = kx7desktop::runProgram ({ "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "test", "-x", KX7_APP_BINARY, "-a", "-r", KX7_SIM_HIDAPI_LIBRARY });

        if (! reachable.ok())
        {
            std::printf ("The user nobody cannot run %s (a build inside a private folder?)\n", KX7_APP_BINARY);
            return false;
        }

        command = { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" };
    }

    for (const auto& word : { std::string ("env"), "HOME=" + home.getFullPathName().toStdString(), "KX7_SIM_DIR=" + simFolder.getFullPathName().toStdString(),
                              std::string ("LD_PRELOAD=") + KX7_SIM_PRELOAD, "KX7_WIRE_JOURNAL=" + journalTo.getFullPathName().toStdString(),
                              std::string (KX7_APP_BINARY) })
        command.push_back (word);

    if (! app.start (command, appLog, home, false))
        return false;

    journal = std::make_unique<JournalTail> (journalTo);

    if (! panel.find (scratch))
    {
        std::printf ("The program's window did not come up; see %s\n", appLog.getFullPathName().toRawUTF8());
        return false;
    }

    panel.rest();
    sleepMs (500);
    restingWindowCount = juce::jmax (1, desktop::windowsOf (app.getPid()).size());
    return chooseUnit();
}

/** Two units are attached, so nothing is open until the user picks one from the selector. */
bool SoakRun::chooseUnit()
{
    const auto from = monotonicUs();
    const auto selector = panel.screen (deviceSelector);

    // Its menu drops down under it, one row of the selector's height per entry: None, SOAKA, SOAKB.
    if (! desktop::clickOn (panel.window, selector))
    {
        std::printf ("The pointer was not over the program's window at the device selector\n");
        return false;
    }

    const auto menu = desktop::waitForMenuOf (panel.window, scratch);

    if (menu.has_value() && desktop::clickOn (*menu, panel.screen (deviceMenuRow (1)))
        && journal->waitFor (
            from, [] (const JournalEvent& e)
            { return e.kind == JournalEvent::Kind::open && e.serial == chosenUnit && e.ok; },
            10000))
    {
        closeStrayWindows();
        return true;
    }

    std::printf ("Choosing %s in the device selector did not open it; see %s\n", chosenUnit.toRawUTF8(), journalFile.getFullPathName().toRawUTF8());
    return false;
}

//==============================================================================
int SoakRun::run()
{
    watchdogLimitUs = monotonicUs() + 120000000;

    // Bounded whatever happens: set-up within two minutes, the run within its time plus a minute.
    std::atomic<bool> finished { false };
    std::thread watchdog ([&]
                          {
        while (! finished)
        {
            if (monotonicUs() > watchdogLimitUs.load())
            {
                std::printf ("\nThe soak run overran its time; stopping everything it started.\n");
                std::fflush (stdout);
                kx7desktop::StartedPrograms::killAll();
                _exit (3);
            }

            sleepMs (200);
        } });

    const auto finish = [&] (int status)
    {
        finished = true;
        watchdog.join();
        return status;
    };

    if (! setUp())
    {
        app.terminate (2000);
        daemon.terminate (2000);
        std::printf ("The run could not be set up.\n");
        return finish (2);
    }

    presetReader = std::make_unique<PresetReader> (presetFolder);
    presetReader->start();
    unitSide = std::make_unique<UnitSide> (*sim, counts, actions, options.seed * 7919u + 1u);

    memoryAtStart = memoryOf (app.getPid());
    runStartUs = monotonicUs();
    runEndUs = runStartUs + (juce::int64) options.seconds * 1000000;
    watchdogLimitUs = runEndUs + 60000000 + (juce::int64) lastStretchSeconds * 1000000;
    unitSide->start();

    auto nextProbe = monotonicUs();
    auto nextStrayCheck = monotonicUs() + 20000000;
    int lastMinute = 0;

    while (monotonicUs() < runEndUs && ! interrupted())
    {
        if (! app.isRunning())
        {
            appDiedDuringRun = true;
            break;
        }

        act (runEndUs - monotonicUs() > 20000000);

        if (monotonicUs() >= nextProbe)
        {
            probeWindow();
            nextProbe = monotonicUs() + 5000000;
        }

        if (monotonicUs() >= nextStrayCheck)
        {
            closeStrayWindows();
            nextStrayCheck = monotonicUs() + 20000000;
        }

        if (const auto minute = (int) ((monotonicUs() - runStartUs) / 60000000); minute > lastMinute)
        {
            lastMinute = minute;
            std::printf ("  %d min: %d actions from the program's side, %d turns, %d unplugs\n", minute,
                         counts.knobDrags + counts.switchClicks + counts.stereoModeClicks + counts.syncToggles + counts.presetLoads + counts.presetSaves,
                         counts.turnsChosen + counts.turnsOther, counts.unplugs.load());
            std::fflush (stdout);
        }

        sleepMs (uniform (60, 400));
    }

    const auto actedUntil = monotonicUs();
    unitSide->stop();

    if (interrupted())
    {
        presetReader->stop();
        app.terminate (2000);
        daemon.terminate (2000);
        std::printf ("Interrupted.\n");
        return finish (128 + stopSignal.load());
    }

    // Wind-down: the unit plugged in and without pending faults, then a stereo mode chosen on
    // its own panel before the final sync.
    sim->call ("fail-writes " + chosenUnit + " 0");
    sim->call ("fail-reads " + chosenUnit + " 0");

    if (! appDiedDuringRun && app.isRunning())
    {
        const auto reopenedSince = [this] (juce::int64 fromUs)
        {
            return journal->waitFor (
                fromUs, [] (const JournalEvent& e)
                { return e.kind == JournalEvent::Kind::open && e.serial == chosenUnit && e.ok; },
                6000);
        };

        // A program that missed the last re-plug holds a dead handle, and no sync can work
        // through it (the re-plug check reports it). A user whose unit stopped answering pulls the
        // cable for longer than the program takes to notice, and plugs it back.
        if (const auto stretches = unitSide->unpluggedStretches(); ! stretches.empty() && ! reopenedSince (stretches.back().toUs))
        {
            windDownNote = chosenUnit + " was not reopened after its last re-plug; pulled for 3.5 s once more before the final sync";
            unitSide->pullCable (3500);

            if (! reopenedSince (unitSide->unpluggedStretches().back().toUs))
                windDownNote << ", and still not reopened";
        }

        closeStrayWindows();
        checkAgreementBeforeFinalSync();
    }

    if (! appDiedDuringRun && app.isRunning())
    {
        finalMode = 34 + uniform (0, 2);

        const auto start = monotonicUs();
        sim->turn (chosenUnit, finalMode, 40);
        actions.add (start, "unit", "turn " + chosenUnit + " to the stereo mode " + juce::String (finalMode));
        sleepMs (300);
        finalSyncDone = syncOnAndTakenOver();
        memoryAtEnd = memoryOf (app.getPid());
        closeApp();
    }
    else if (! restartFailed)
    {
        appDiedDuringRun = true;
    }

    presetReader->stop();
    runEndUs = actedUntil;
    analyse();

    sim->call ("shutdown");

    if (! daemon.waitForExit (5000))
        daemon.terminate (2000);

    return finish (lastFailures > 0 ? 1 : 0);
}
} // namespace kx7soak
