// The end of the run. First, with sync off, the user changes controls once more while the
// unit's own stay still, and the unit's state is held against the program's parameters (saved by
// closing it) for every index the user changed last; then the program is started again, sync is
// switched on afresh and the program is closed through its window.

#include "SoakRun.h"

#include <limits>

namespace kx7soak
{
/** Sync on, freshly: switched on if it is off, off and on again if it is on, so that the unit's
    whole state is taken over now and not only followed. Waits for the state request to be
    written and for the changes it brings to have gone out. */
bool SoakRun::syncOnAndTakenOver()
{
    const auto shown = panel.syncShownOn (scratch);
    syncWasOn = shown.value_or (false);

    if (! shown.has_value())
        syncOutcome = "the sync button's look was unclear; ";

    if (syncWasOn)
    {
        const auto start = monotonicUs();
        panel.click (syncButton);
        actions.add (start, "user", "click sync (to switch it off before the final sync)");

        if (! waitUntil ([&]
                         { return ! panel.syncShownOn (scratch).value_or (true); },
                         5000,
                         100))
        {
            syncOutcome << "the sync button did not show off after one click";
            return false;
        }
    }

    const auto from = monotonicUs();
    panel.click (syncButton);
    actions.add (from, "user", "click sync (the final sync)");
    const auto requested = journal->waitFor (
        from, [] (const JournalEvent& e)
        { return e.isStateRequest() && e.serial == chosenUnit && e.ok; },
        10000);

    if (! requested)
    {
        const auto failedRequest = journal->waitFor (
            from, [] (const JournalEvent& e)
            { return e.isStateRequest() && ! e.ok; },
            0);
        syncOutcome << "no state request reached " << chosenUnit << " after sync was switched on" << (failedRequest ? " (its write failed)" : "");
        return false;
    }

    // The answer comes within milliseconds; what it moved then goes out, paced.
    if (waitForQueueToSettle())
    {
        syncOutcome << "state request written, " << juce::String ((monotonicUs() - from) / 1000) << " ms to settle";
        return true;
    }

    syncOutcome << "the queue did not settle after the state request";
    return false;
}

/** Done when every queued change has been written (or overtaken by a newer step of its index
    that was) and nothing new has been queued for a second and a half (the periodic messages
    aside). */
bool SoakRun::waitForQueueToSettle()
{
    const auto deadline = monotonicUs() + 12000000;
    sleepMs (1000);

    while (monotonicUs() < deadline && ! interrupted())
    {
        journal->poll();
        juce::int64 lastChange = 0;

        for (const auto& e : journal->events)
            if (e.kind == JournalEvent::Kind::queued && e.serial == chosenUnit && e.index != 38 && e.index != 40)
                lastChange = e.timeUs;

        Journal sofar;
        sofar.events = journal->events;
        const auto queue = accountQueue (sofar, chosenUnit, std::numeric_limits<juce::int64>::max());

        if (queue.lost == 0 && monotonicUs() - lastChange > 1500000)
            return true;

        sleepMs (100);
    }

    return false;
}

/** With sync off and nothing left to send, the unit's state and the program's parameters (as it
    saves them when closed through its window) must agree on every index the user changed last,
    after a last stretch of the user's changes. Then the program is started again for the final
    sync. */
void SoakRun::checkAgreementBeforeFinalSync()
{
    if (panel.syncShownOn (scratch).value_or (false))
    {
        const auto start = monotonicUs();
        panel.click (syncButton);
        actions.add (start, "user", "click sync (to switch it off for the agreement check)");

        if (! waitUntil ([&]
                         { return ! panel.syncShownOn (scratch).value_or (true); },
                         5000,
                         100))
            agreementNote << "the sync button did not show off after one click; ";
    }

    if (! waitForQueueToSettle())
        agreementNote << "the queue did not settle; ";

    // Every re-plug and sync takes the unit's whole state over, so by now the unit may well have
    // changed every index last. The user changes controls once more, with sync off and the
    // unit's own knobs still, so that the check has the user's values to compare.
    const auto stretchEnd = monotonicUs() + (juce::int64) lastStretchSeconds * 1000000;

    while (monotonicUs() < stretchEnd && ! interrupted() && app.isRunning())
    {
        const auto roll = uniform (0, 99);

        if (roll < 45)
            knobDrag();
        else if (roll < 85)
            switchClick();
        else
            presetLoad();

        sleepMs (uniform (60, 400));
    }

    if (! waitForQueueToSettle())
        agreementNote << "the queue did not settle after the last changes; ";

    const auto unitState = sim->output ("state " + chosenUnit);
    unitStepsBeforeFinalSync = parseUnitSteps (unitState.value_or (""));
    folder.getChildFile ("unit-state-before-final-sync-" + chosenUnit + ".txt").replaceWithText (unitState.value_or ("(kx7-sim state failed)\n"));

    closeApp();
    firstCloseUs = closeRequestedUs;
    firstExit = app.howItEnded() + (closeClickLanded ? "" : ", the close click did not land on the window");
    const auto settingsFile = home.getChildFile (".Quorlan KX7 Control").getChildFile ("Quorlan KX7 Control.settings");
    programStepsBeforeFinalSync = settingsFile.existsAsFile() ? stepsFromSettingsFile (settingsFile.loadFileAsString()) : std::nullopt;
    settingsFile.copyFileTo (folder.getChildFile ("settings-before-final-sync.xml"));

    // The same program again, its journal in a file of its own: its queue starts empty.
    closeRequestedUs = 0;
    closeClickLanded = false;
    exitSeconds = -1.0;
    restartFailed = ! launchProgram (finalJournalFile);

    if (restartFailed)
        agreementNote << "the program did not come back for the final sync; ";
}

void SoakRun::closeApp()
{
    // Gone before it was asked to close: that is a death, not an exit.
    if (! app.isRunning())
    {
        appDiedDuringRun = true;
        return;
    }

    // Once, with the window's close button, on the title bar's right.
    closeRequestedUs = monotonicUs();
    actions.add (closeRequestedUs, "user", "click the window's close button");
    closeClickLanded = desktop::clickOn (panel.window, { panel.windowArea.getRight() - 18, panel.windowArea.getY() + 13 });

    if (closeClickLanded)
        app.waitForExit (15000);

    if (app.hasEnded())
        exitSeconds = (double) (app.endedAtUs - closeRequestedUs) / 1.0e6;
    else
        app.terminate (3000);
}
} // namespace kx7soak
