// What the run's records say: the journal against the units' logs, the cable, the presets and
// the saved state.

#include "SoakRun.h"

namespace kx7soak
{
// Loads each record once, prints the run's counts, then judges the records one check at a time
// into a single report. A missing record becomes a failed check or a placeholder text instead of
// an early return, so one bad source does not hide the other results. The unit side and the preset
// reader are used without a null test, so both must exist by the time this is called. The result
// is left in lastFailures.
void SoakRun::analyse()
{
    Report report;
    // The program ran twice: for the run, and again for the final sync, each with its own
    // journal. Its queue is its own in each; the wire and the cable are one record.
    const auto firstJournal = kx7soak::parseJournal (journalFile.loadFileAsString());
    const auto finalJournal = kx7soak::parseJournal (finalJournalFile.loadFileAsString());
    // A copy, because firstJournal is needed unmerged further down: the queue accounting and the
    // check before the final sync must not see the second session. The final events go at the end,
    // which keeps the list in time order, since the second session started after the first. The
    // search for switch click answers relies on that order.
    auto parsed = firstJournal;
    parsed.events.insert (parsed.events.end(), finalJournal.events.begin(), finalJournal.events.end());
    parsed.unreadableLines += finalJournal.unreadableLines;
    // The optional is kept beside the parsed log. Once parsed, a refused query looks the same as a
    // log with no reports, and only the optional tells them apart.
    const auto chosenLogText = sim->output ("log " + chosenUnit);
    const auto chosenLog = kx7soak::parseUnitLog (chosenLogText.value_or (""));
    const auto otherLogText = sim->output ("log " + otherUnit);
    const auto otherLog = kx7soak::parseUnitLog (otherLogText.value_or (""));
    const auto unitStateText = sim->output ("state " + chosenUnit);
    const auto unitSteps = kx7soak::parseUnitSteps (unitStateText.value_or (""));

    const auto stretches = unitSide->unpluggedStretches();

    // The units' side of the record, kept beside the journal for anyone who looks into a failure.
    {
        // A refused query leaves a line saying so in the file, so a reader does not take an empty
        // file for a unit that logged nothing.
        folder.getChildFile ("unit-log-" + chosenUnit + ".txt").replaceWithText (chosenLogText.value_or ("(kx7-sim log failed)\n"));
        folder.getChildFile ("unit-log-" + otherUnit + ".txt").replaceWithText (otherLogText.value_or ("(kx7-sim log failed)\n"));
        folder.getChildFile ("unit-state-" + chosenUnit + ".txt").replaceWithText (unitStateText.value_or ("(kx7-sim state failed)\n"));
        juce::String text = "# unplugged from (us), plugged back (us), CLOCK_MONOTONIC as in the journal\n";

        for (const auto& u : stretches)
            text << u.fromUs << " " << u.toUs << "\n";

        folder.getChildFile ("unplugged.txt").replaceWithText (text);
    }

    // The cut-off for the queue accounting and the re-plug check. Without a close request there is
    // no such moment, so the present time stands in and everything in the journal falls before it.
    const auto endUs = closeRequestedUs > 0 ? closeRequestedUs : monotonicUs();

    std::printf ("\nRun\n");
    std::printf ("  acting for                    %8.1f s (asked for %d s)\n", (double) (runEndUs - runStartUs) / 1.0e6, options.seconds);
    std::printf ("  knob drags (program)          %8d\n", counts.knobDrags.load());
    std::printf ("  switch clicks (program)       %8d\n", counts.switchClicks.load());
    std::printf ("  stereo-mode clicks            %8d\n", counts.stereoModeClicks.load());
    std::printf ("  sync toggles                  %8d\n", counts.syncToggles.load());
    std::printf ("  preset loads (step/reset)     %8d  (%d answered within 3 s of the click)\n", counts.presetLoads.load(), counts.presetLoadsSeen.load());
    std::printf ("  preset saves (dialog)         %8d  (%d written, %d of them replacing a preset)\n", counts.presetSaves.load(), counts.presetSavesDone.load(), counts.presetReplaces.load());
    std::printf ("  unit turns %-5s              %8d\n", chosenUnit.toRawUTF8(), counts.turnsChosen.load());
    std::printf ("  unit turns %-5s              %8d\n", otherUnit.toRawUTF8(), counts.turnsOther.load());
    std::printf ("  unplug and plug of %-5s      %8d\n", chosenUnit.toRawUTF8(), counts.unplugs.load());
    std::printf ("  injected read faults          %8d  (in %d injections)\n", counts.readFaults.load(), counts.readFaultInjections.load());
    std::printf ("  injected write faults         %8d  (in %d injections)\n", counts.writeFaults.load(), counts.writeFaultInjections.load());
    std::printf ("  final stereo mode on the unit    index %d; sync was %s before the end\n", finalMode, syncWasOn ? "on" : "off");

    std::printf ("  program's memory                 %s at the start, %s at the end\n", memoryAtStart.toRawUTF8(), memoryAtEnd.toRawUTF8());

    if (windDownNote.isNotEmpty())
        std::printf ("  wind-down: %s\n", windDownNote.toRawUTF8());

    // For information only: neither figure fails the run, and the line is left out when both are
    // zero.
    if (counts.toolFailures > 0 || counts.strayWindowsClosed > 0)
        std::printf ("  (kx7-sim calls refused: %d; dialogs or menus closed with Escape: %d)\n", counts.toolFailures.load(), counts.strayWindowsClosed.load());

    std::printf ("\nChecks\n");

    // The program itself.
    if (appDiedDuringRun)
        report.check (false, "the program died during the run, " + juce::String ((double) (app.endedAtUs - runStartUs) / 1.0e6, 1) + " s in: " + app.howItEnded() + " (see "
                                 + appLog.getFullPathName() + ")");
    else
        report.check (true, "the program ran the whole time");

    // The second condition stops a run that never probed the window from passing with 0 of 0. The
    // same guard against an empty success appears in most of the checks below.
    report.check (counts.windowProbeFailures == 0 && counts.windowProbes > 0,
                  "its window answered " + juce::String (counts.windowProbes - counts.windowProbeFailures) + " of " + juce::String (counts.windowProbes.load()) + " probes");

    {
        // Each switch click should bring a journal line for its index (queued, or dropped with the
        // unit out). The longest stretch of clicks without any answer tells a hang from a lost click.
        int answered = 0;
        // All three are in microseconds. A firstUnanswered of -1 means that no stretch of
        // unanswered clicks is open.
        juce::int64 slowest = 0, longestSilence = 0, firstUnanswered = -1;

        for (const auto& [at, index] : switchClickTimes)
        {
            // Takes the first matching event at or after the click. The captures make copies
            // because C++17 does not let a lambda capture a structured binding by its name.
            const auto found = std::find_if (parsed.events.begin(), parsed.events.end(), [at = at, index = index] (const JournalEvent& e)
                                             { return e.timeUs >= at && e.index == index && (e.kind == JournalEvent::Kind::queued || e.kind == JournalEvent::Kind::dropped); });

            // An answer more than 10 s after the click counts as none, so a much later change of
            // the same index does not pass for a reply to this click.
            if (found == parsed.events.end() || found->timeUs - at > 10000000)
            {
                firstUnanswered = firstUnanswered < 0 ? at : firstUnanswered;
                // The stretch runs from its first unanswered click to the latest one. With
                // unanswered clicks at 5 s, 12 s and 26 s it grows from 0 to 7 and then 21 s,
                // which is over the limit of 20 s below. A single lost click gives 0 and does no
                // harm by itself.
                longestSilence = juce::jmax (longestSilence, at - firstUnanswered);
                continue;
            }

            ++answered;
            slowest = juce::jmax (slowest, found->timeUs - at);
            // An answered click ends the stretch, so lost clicks on either side of it are not
            // added together.
            firstUnanswered = -1;
        }

        // The slowest answer is reported but not judged; only the longest stretch and having at
        // least one answer decide.
        report.check (longestSilence < 20000000 && answered > 0,
                      "it answered " + juce::String (answered) + " of " + juce::String ((int) switchClickTimes.size()) + " switch clicks (slowest " + juce::String ((double) slowest / 1000.0, 0)
                          + " ms; longest stretch of unanswered clicks " + juce::String ((double) longestSilence / 1.0e6, 1) + " s)");
    }

    // A negative exitSeconds means there was no exit to time. If the program had already died
    // during the run, neither branch adds a check, so that one death is not counted as a second
    // failure here.
    if (exitSeconds >= 0.0)
        report.check (app.exitedWithZero(),
                      "closed through its window, it exited by itself in " + juce::String (exitSeconds, 2) + " s (" + app.howItEnded() + (closeClickLanded ? ")" : ", the close click did not land on the window)"));
    else if (! appDiedDuringRun)
        report.check (false, "closed through its window, it did not exit within its time and was killed");

    // The wire.
    report.check (parsed.unreadableLines == 0 && ! parsed.events.empty(),
                  "the journal holds " + juce::String ((int) parsed.events.size()) + " events" + (parsed.unreadableLines > 0 ? ", " + juce::String (parsed.unreadableLines) + " lines unreadable" : juce::String()));

    // Uses the joined journals, because the unit kept one log across both sessions. Comparing the
    // first journal alone would leave the final session's reports without a counterpart.
    const auto wire = kx7soak::compareWrites (parsed, chosenUnit, chosenLog);
    report.check (wire.exactlyOnceInOrder() && wire.writtenOk > 0,
                  "exactly once, in order: " + juce::String ((int) wire.writtenOk) + " ok writes to " + chosenUnit + " in the journal, " + juce::String ((int) wire.logged)
                      + " reports in its log, " + juce::String ((int) wire.matchingPrefix) + " equal in sequence");

    if (wire.firstDifference.isNotEmpty())
        report.detail (wire.firstDifference);

    // A detail and not a check: the timing is worth seeing, but it does not fail the run.
    if (wire.loggedAfterWriteReturned > 0)
        report.detail (juce::String ((int) wire.loggedAfterWriteReturned) + " reports logged by the unit after the program's write had returned");

    const auto failed = kx7soak::attributeFailedWrites (parsed, chosenUnit, stretches);
    // Only failures that no unplug explains are held against the injected faults, and as an upper
    // limit. With 12 failures, 7 while unplugged and 3 on an old handle, 2 remain, which passes if
    // at least 2 write faults were injected.
    report.check ((int) failed.otherwise <= counts.writeFaults.load(),
                  juce::String ((int) failed.total) + " failed writes: " + juce::String ((int) failed.whileUnplugged) + " while unplugged, " + juce::String ((int) failed.onHandleFromBeforeReplug)
                      + " on the handle from before a re-plug, " + juce::String ((int) failed.otherwise) + " otherwise (at most the " + juce::String (counts.writeFaults.load())
                      + " injected write faults)");

    // Each session is accounted for from its own journal and up to its own close, so a change
    // queued in the first cannot be matched with a write in the second. When firstCloseUs is not
    // set, this first call runs up to endUs and is the whole account.
    auto queue = kx7soak::accountQueue (firstJournal, chosenUnit, firstCloseUs > 0 ? firstCloseUs : endUs);

    if (firstCloseUs > 0)
    {
        const auto second = kx7soak::accountQueue (finalJournal, chosenUnit, endUs);
        // The sums are written out figure by figure. A figure added to the accounting must be
        // added here as well, or the second session's share is missing from the report.
        queue.queued += second.queued;
        queue.writtenOk += second.writtenOk;
        queue.writtenFailed += second.writtenFailed;
        queue.droppedUnitChanged += second.droppedUnitChanged;
        queue.overtaken += second.overtaken;
        queue.droppedNoUnit += second.droppedNoUnit;
        queue.lost += second.lost;
        queue.leftAtClose += second.leftAtClose;
        queue.unmatched += second.unmatched;
        queue.problems.addArray (second.problems);
    }

    // The figures after the equals sign are the fates of the queued changes. Those dropped with no
    // unit open stand after the semicolon because they are not part of that sum.
    report.check (queue.allAccountedFor() && queue.queued > 0,
                  "every queued change accounted for: " + juce::String ((int) queue.queued) + " queued for " + chosenUnit + " = " + juce::String ((int) queue.writtenOk) + " written + "
                      + juce::String ((int) queue.writtenFailed) + " failed writes + " + juce::String ((int) queue.droppedUnitChanged) + " dropped (unit changed) + "
                      + juce::String ((int) queue.overtaken) + " overtaken by a newer step of their index + "
                      + juce::String ((int) queue.leftAtClose) + " queued after the close request + " + juce::String ((int) queue.lost) + " never written nor dropped; "
                      + juce::String ((int) queue.droppedNoUnit) + " changes dropped with no unit open");

    for (const auto& problem : queue.problems)
        report.detail (problem);

    {
        const auto mentions = std::count_if (parsed.events.begin(), parsed.events.end(), [] (const JournalEvent& e)
                                             { return e.serial == otherUnit; });
        // Looks from both ends, the unit's log and the program's journal. has_value is needed
        // because a refused log query would otherwise pass as an empty log.
        report.check (otherLogText.has_value() && otherLog.empty() && mentions == 0,
                      "nothing reached " + otherUnit + ": " + juce::String ((int) otherLog.size()) + " reports in its log, " + juce::String ((int) mentions) + " journal events for it");
    }

    const auto replugs = kx7soak::followReplugs (parsed, chosenUnit, stretches, endUs);
    {
        juce::String text;
        text << "every re-plug reopened: " << (int) replugs.reopened << " of " << (int) replugs.cycles << " re-plugs followed by an open (" << (int) replugs.noticed
             << " unplugs noticed with a close); " << juce::String (replugs.secondsOnDeadHandle, 1) << " s on a handle from before a re-plug";
        // Only plugs with no open after them fail this. The closes noticed and the seconds on an
        // old handle are there to help explain a failure.
        report.check (replugs.notReopenedAtUs.empty(), text);

        if (! replugs.notReopenedAtUs.empty())
        {
            juce::String when;

            // Names at most the first six, in seconds from the start of the run, to keep the line
            // readable when many failed.
            for (size_t i = 0; i < replugs.notReopenedAtUs.size() && i < 6; ++i)
                when << (i > 0 ? ", " : "") << juce::String ((double) (replugs.notReopenedAtUs[i] - runStartUs) / 1.0e6, 1) << " s";

            report.detail ("not reopened after the plugs at " + when + " into the run");

            for (size_t i = 0; i < stretches.size() && i < 100; ++i)
            {
                // The plug time identifies the stretch, so it is compared exactly. The first hit
                // is printed in raw microseconds, which can be searched for in the journal, and
                // one example is enough.
                if (std::find (replugs.notReopenedAtUs.begin(), replugs.notReopenedAtUs.end(), stretches[i].toUs) != replugs.notReopenedAtUs.end())
                {
                    report.detail ("for instance: unplugged " + juce::String (stretches[i].fromUs) + ", plugged " + juce::String (stretches[i].toUs) + " ("
                                   + juce::String ((double) (stretches[i].toUs - stretches[i].fromUs) / 1.0e6, 2) + " s out), journal clock");
                    break;
                }
            }
        }
    }

    // Before the final sync, with sync off: the unit holds the program's value of every index
    // the user changed last. A final sync takes the unit's state over and would hide any fault.
    {
        // An empty firstExit adds no check. The text must match in full, so any other exit status
        // or way of ending fails.
        if (firstExit.isNotEmpty())
            report.check (firstExit == "exit status 0", "closed through its window before the final sync, it exited by itself (" + firstExit + ")");

        if (! unitStepsBeforeFinalSync.has_value() || ! programStepsBeforeFinalSync.has_value())
        {
            report.check (false, "before the final sync, sync off: " + agreementNote + (unitStepsBeforeFinalSync.has_value() ? "" : "no state from the unit ")
                                     + (programStepsBeforeFinalSync.has_value() ? "" : "no saved state from the program"));
        }
        else
        {
            // Only the first journal goes in, because both sets of steps were taken before the
            // final sync; events from the second session would describe changes that these steps
            // cannot show.
            const auto agreement = kx7soak::compareTouchedIndices (actions.allTouches(), firstJournal, chosenUnit, *unitStepsBeforeFinalSync, *programStepsBeforeFinalSync);
            // Any note fails the check even if every step agrees, since "settled" is printed only
            // when there is none. The trim removes the separator left at the end of the note.
            report.check (agreement.agrees() && agreementNote.isEmpty(),
                          "before the final sync, sync off (" + (agreementNote.isEmpty() ? juce::String ("settled") : agreementNote.trimCharactersAtEnd ("; "))
                              + "): the unit holds the program's value of every index the user changed last: " + juce::String ((int) (agreement.checked.size() - agreement.differences.size()))
                              + " of " + juce::String ((int) agreement.checked.size()));

            if (agreement.checked.empty())
                report.detail ("no index was the user's to check: the unit changed every one of them last");

            for (const auto& d : agreement.differences)
                report.detail (kx7soak::parameterNameAt (d.index) + " (index " + juce::String (d.index) + "): program step " + juce::String (d.programStep) + ", unit step "
                               + juce::String (d.unitStep) + "; " + d.note);
        }
    }

    // The state the program kept against the unit's.
    {
        const auto settingsFile = home.getChildFile (".Quorlan KX7 Control").getChildFile ("Quorlan KX7 Control.settings");
        // A missing file and a file that yields no steps both end up as an empty optional, and
        // both fail just below with the path in the message.
        const auto appSteps = settingsFile.existsAsFile() ? kx7soak::stepsFromSettingsFile (settingsFile.loadFileAsString()) : std::nullopt;

        if (! appSteps.has_value() || ! unitSteps.has_value())
        {
            report.check (false, juce::String ("after the final sync: ") + (appSteps.has_value() ? "" : "no saved state in " + settingsFile.getFullPathName() + " ")
                                     + (unitSteps.has_value() ? "" : "no state from the unit"));
        }
        else
        {
            int matched = 0;
            juce::StringArray differences;

            // Covers every index, unlike the check before the final sync, because the sync should
            // have made both sides equal whoever changed a value last.
            for (int i = 0; i < wire::numParameters; ++i)
            {
                if ((*appSteps)[(size_t) i] == (*unitSteps)[(size_t) i])
                    ++matched;
                else
                    differences.add (kx7soak::parameterNameAt (i) + " (index " + juce::String (i) + "): program step " + juce::String ((*appSteps)[(size_t) i]) + ", unit step "
                                     + juce::String ((*unitSteps)[(size_t) i]));
            }

            // Equal values alone are not enough: they could agree by chance without the sync
            // having completed.
            report.check (finalSyncDone && matched == wire::numParameters,
                          "after the final sync (" + syncOutcome + ") the program's values match the unit's: " + juce::String (matched) + " of " + juce::String (wire::numParameters));

            for (const auto& d : differences)
                report.detail (d);
        }
    }

    // The preset files.
    {
        const auto& r = *presetReader;
        const auto figure = [] (const std::atomic<long>& n)
        { return juce::String ((juce::int64) n.load()); };

        // A torn read of a preset under its own name fails the check. Torn reads of a save's
        // temporary file are only reported, since that file can be caught while it is still being
        // written.
        report.check (r.tornReads == 0 && r.reads > 0,
                      "preset files read whole: " + figure (r.reads) + " reads in " + figure (r.passes) + " passes, " + figure (r.tornReads) + " torn or partial; "
                          + figure (r.readsOfTemporaryFiles) + " reads of a save's temporary file (" + figure (r.tornReadsOfTemporaryFiles) + " of them torn); " + figure (r.vanished)
                          + " listed files gone before they could be read");

        for (const auto& t : r.examples())
            report.detail (t.file + ": " + juce::String ((int) t.size) + " bytes, " + t.reason + ": \"" + t.start + "\"");

        int files = 0, whole = 0, temporary = 0;
        juce::StringArray bad;

        // A last look at the files left in the folder itself, not in its subfolders. Leftover
        // temporary files that match the pattern are included, so one with whole contents counts
        // as whole and still fails the check through the temporary count.
        for (const auto& f : presetFolder.findChildFiles (juce::File::findFiles, false, "*.preset"))
        {
            ++files;
            temporary += kx7soak::isTemporarySaveName (f.getFileName()) ? 1 : 0;
            bool gone = false;
            // The same test of wholeness as the reader used during the run, so both checks mean
            // the same by a whole preset.
            const auto verdict = PresetReader::readOnce (f.getFullPathName().toStdString(), gone);

            if (verdict.complete)
                ++whole;
            else
                bad.add (f.getFileName() + ": " + verdict.reason);
        }

        report.check (whole == files && temporary == 0 && files > 0,
                      "at the end " + juce::String (whole) + " of " + juce::String (files) + " preset files are whole presets, " + juce::String (temporary) + " temporary files left ("
                          + presetFolder.getFullPathName() + ")");

        for (const auto& b : bad)
            report.detail (b);
    }

    report.print();
    lastFailures = report.failures();
    std::printf ("\n%s: %d of the checks failed.\n  app log %s\n  journal %s\n  beside them the units' logs and state, the unplugged stretches and every action (actions.txt) in %s\n",
                 lastFailures == 0 ? "PASSED" : "FAILED", lastFailures, appLog.getFullPathName().toRawUTF8(), journalFile.getFullPathName().toRawUTF8(),
                 folder.getFullPathName().toRawUTF8());
    // Output to a file or a pipe is buffered in blocks, so without this the verdict could be lost
    // if the process ended abruptly afterwards.
    std::fflush (stdout);
}
} // namespace kx7soak
