#pragma once

// The whole soak run: set-up, the user's actions at the program, the end and the analysis. Its
// parts are in SoakRun.cpp (set-up and the run), SoakUser.cpp (what the user does),
// SoakEnd.cpp (the end: sync off, the agreement check, the final sync and the close) and
// SoakAnalysis.cpp (the checks of the records).

#include "SoakActions.h"
#include "SoakJournalTail.h"
#include "SoakPanel.h"
#include "SoakPresetReader.h"
#include "SoakReport.h"
#include "SoakSim.h"
#include "SoakUnitSide.h"

#include <memory>
#include <random>
#include <sys/stat.h>

namespace kx7soak
{
struct Options
{
    int seconds = 600;
    unsigned seed = 7301;
};

/** The whole run; returns the exit status. */
class SoakRun final
{
public:
    explicit SoakRun (Options o) : options (o),
                                   random (o.seed) {}

    int run();

private:
    int uniform (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }
    bool interrupted() const { return stopSignal.load() != 0; }

    bool setUp();
    bool chooseUnit();
    void act (bool timeForASave);
    void knobDrag();
    void switchClick();
    void stereoModeClick();
    void toggleSync();
    void presetLoad();
    void presetSave();
    void closeStrayWindows();
    void probeWindow();
    bool launchProgram (const juce::File& journalTo);
    bool waitForQueueToSettle();
    void checkAgreementBeforeFinalSync();
    bool syncOnAndTakenOver();
    void closeApp();
    void analyse();

    /** Resident memory and threads of a process, from /proc, as a figure to compare. */
    static juce::String memoryOf (pid_t pid)
    {
        juce::String rss, threads;

        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        {
            if (line.startsWith ("VmRSS:"))
                rss = line.fromFirstOccurrenceOf (":", false, false).trim();
            else if (line.startsWith ("Threads:"))
                threads = line.fromFirstOccurrenceOf (":", false, false).trim();
        }

        return rss.isEmpty() ? juce::String ("?") : rss + ", " + threads + " threads";
    }

    juce::int64 inode (const juce::File& f) const
    {
        struct stat s
        {};
        return stat (f.getFullPathName().toRawUTF8(), &s) == 0 ? (juce::int64) s.st_ino : -1;
    }

    /** The user's last changes, with sync off and the unit's knobs still, before the check. */
    static constexpr int lastStretchSeconds = 8;

    Options options;
    std::mt19937 random;
    Counts counts;
    ActionLog actions;

    juce::File folder, home, simFolder, presetFolder, journalFile, finalJournalFile, appLog, simLog, scratch;
    Program daemon, app;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<JournalTail> journal;
    std::unique_ptr<PresetReader> presetReader;
    std::unique_ptr<UnitSide> unitSide;
    Panel panel;
    int restingWindowCount = 1;

    // Switch clicks and when they were made, to see the program answer them.
    std::vector<std::pair<juce::int64, int>> switchClickTimes;

    juce::int64 runStartUs = 0, runEndUs = 0, closeRequestedUs = 0;
    double exitSeconds = -1.0;
    bool closeClickLanded = false;
    bool appDiedDuringRun = false;
    bool syncWasOn = false;
    int lastFailures = 0;
    std::atomic<juce::int64> watchdogLimitUs { 0 };
    int finalMode = 34;
    juce::String syncOutcome, windDownNote, memoryAtStart, memoryAtEnd;
    bool finalSyncDone = false;

    // The end check before the final sync, and the program's first close, which saves its state.
    std::optional<UnitSteps> unitStepsBeforeFinalSync, programStepsBeforeFinalSync;
    juce::String agreementNote, firstExit;
    juce::int64 firstCloseUs = 0;
    bool restartFailed = false;
};
} // namespace kx7soak
