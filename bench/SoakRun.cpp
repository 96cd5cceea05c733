// The soak run: the shipped program, unchanged, against two simulated units for a given time,
// driven from both ends at once, then checked against what the units received.
//
//   scripts/soak.sh [seconds]                         (builds, then runs this on a display)
//   build/release/bench/kx7_soak [seconds] [--seed N]  (on a display: scripts/with-display.sh)
//
// From the program's side: knob drags, switch clicks, stereo-mode clicks, sync toggles, preset
// steps and resets, and presets saved through the save dialog. From the units' side: their own
// knobs and switches turned, the chosen unit unplugged and plugged back every few seconds, and
// read and write faults injected. The program only ever has unit SOAKA chosen; SOAKB is attached
// the whole time and must receive nothing. Meanwhile a reader reads every preset file over and
// over and checks that each read is one whole preset.
//
// At the end sync is switched on, the program is closed through its window and its saved state
// is compared with the unit's; its wire journal is compared with the unit's log. Every figure is
// printed; the exit status is 1 if any check failed, 2 if the run could not be set up.

#include "SoakChecks.h"
#include "support/DesktopDriver.h"
#include "support/FrontPanelLayout.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace
{
using kx7desktop::monotonicUs;
using kx7desktop::Program;
using kx7desktop::sleepMs;
using kx7soak::JournalEvent;
namespace desktop = kx7desktop::desktop;

const juce::String appTitle = "Quorlan KX7 Control";
const juce::String chosenUnit = "SOAKA";
const juce::String otherUnit = "SOAKB";
const juce::String saveDialogTitle = "Enter the name of the preset.";
const juce::String replaceDialogTitle = "Replace preset?";

std::atomic<int> stopSignal { 0 };

extern "C" void onStopSignal (int sig)
{
    // The first signal ends the run at its next step; a second one ends it at once.
    if (stopSignal.exchange (sig) != 0)
    {
        kx7desktop::StartedPrograms::killAll();
        _exit (128 + sig);
    }
}

/** The kx7-sim tool on the run's daemon. */
class Sim final
{
public:
    explicit Sim (juce::File simFolder) : folder (std::move (simFolder)) {}

    kx7desktop::Ran run (const juce::String& arguments) const
    {
        std::vector<std::string> command { KX7_SIM_TOOL, "--dir", folder.getFullPathName().toStdString() };

        for (const auto& word : juce::StringArray::fromTokens (arguments, " ", ""))
            command.push_back (word.toStdString());

        return kx7desktop::runProgram (command);
    }

    bool call (const juce::String& arguments) const { return run (arguments).ok(); }

    std::optional<juce::String> output (const juce::String& arguments) const
    {
        auto ran = run (arguments);
        return ran.ok() ? std::optional<juce::String> (ran.output) : std::nullopt;
    }

    bool turn (const juce::String& serial, int index, int step) const { return call ("turn " + serial + " " + juce::String (index) + " " + juce::String (step)); }

private:
    juce::File folder;
};

/** A whole file, read with plain system calls from offset on; nothing if it cannot be opened. */
std::optional<std::string> readFile (const std::string& path, off_t offset = 0)
{
    const auto fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    std::string data;
    char buffer[8192];

    for (;;)
    {
        const auto n = pread (fd, buffer, sizeof (buffer), offset + (off_t) data.size());

        if (n > 0)
            data.append (buffer, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }

    close (fd);
    return data;
}

/** Bytes as text a terminal can show: anything but printable ASCII as an escape. */
juce::String printable (const std::string& bytes)
{
    juce::String text;

    for (const auto c : bytes)
    {
        if (c == '\n')
            text << "\\n";
        else if (c >= 32 && c < 127)
            text << juce::String::charToString ((juce::juce_wchar) c);
        else
            text << "\\x" << juce::String::toHexString ((int) (unsigned char) c).paddedLeft ('0', 2);
    }

    return text;
}

/** The new lines of the program's wire journal, read as it grows. */
class JournalTail final
{
public:
    explicit JournalTail (juce::File f) : file (std::move (f)) {}

    void poll()
    {
        const auto chunk = readFile (file.getFullPathName().toStdString(), offset);

        if (! chunk.has_value())
            return;

        offset += (off_t) chunk->size();
        pending += *chunk;

        const auto lastNewline = pending.rfind ('\n');

        if (lastNewline == std::string::npos)
            return;

        const auto complete = pending.substr (0, lastNewline + 1);
        pending.erase (0, lastNewline + 1);

        for (auto& e : kx7soak::parseJournal (juce::String::fromUTF8 (complete.data(), (int) complete.size())).events)
            events.push_back (std::move (e));
    }

    /** Waits until an event at or after fromUs satisfies the condition. */
    bool waitFor (juce::int64 fromUs, const std::function<bool (const JournalEvent&)>& condition, int timeoutMs)
    {
        const auto deadline = monotonicUs() + (juce::int64) timeoutMs * 1000;

        for (;;)
        {
            poll();

            // Threads stamp their lines before they take the journal's lock, so its order is only
            // nearly the order of the times: every line is looked at.
            for (auto it = events.rbegin(); it != events.rend(); ++it)
                if (it->timeUs >= fromUs && condition (*it))
                    return true;

            if (monotonicUs() > deadline || stopSignal.load() != 0)
                return false;

            sleepMs (20);
        }
    }

    std::vector<JournalEvent> events;

private:
    juce::File file;
    off_t offset = 0;
    std::string pending;
};

//==============================================================================
using namespace kx7panel;

// A spot of bare panel between the strips, where the pointer rests without hovering anything.
const juce::Point<int> restingPlace { 555, 260 };

const char* const presetNames[] = { "Soak Warm", "Soak Bright", "Soak 2", "Soak 10", "Soak Flat" };

//==============================================================================
struct Counts
{
    std::atomic<int> knobDrags { 0 }, switchClicks { 0 }, stereoModeClicks { 0 }, syncToggles { 0 };
    std::atomic<int> presetLoads { 0 }, presetLoadsSeen { 0 }, presetSaves { 0 }, presetSavesDone { 0 }, presetReplaces { 0 };
    std::atomic<int> turnsChosen { 0 }, turnsOther { 0 }, unplugs { 0 };
    std::atomic<int> readFaultInjections { 0 }, readFaults { 0 }, writeFaultInjections { 0 }, writeFaults { 0 };
    std::atomic<int> toolFailures { 0 }, windowProbes { 0 }, windowProbeFailures { 0 }, strayWindowsClosed { 0 };
};

/** What the driver did and when, one line per action: its start and end on the journal's
    clock, who acted (the user at the program, or the unit and its cable) and what was done. */
class ActionLog final
{
public:
    void open (const juce::File& file)
    {
        const std::lock_guard<std::mutex> guard (lock);
        out = std::fopen (file.getFullPathName().toRawUTF8(), "w");

        if (out != nullptr)
            std::fprintf (out, "# start_us end_us who what\n");
    }

    ~ActionLog()
    {
        if (out != nullptr)
            std::fclose (out);
    }

    void add (juce::int64 startUs, const char* who, const juce::String& what)
    {
        const auto endUs = monotonicUs();
        const std::lock_guard<std::mutex> guard (lock);

        if (out != nullptr)
        {
            std::fprintf (out, "%lld %lld %s %s\n", (long long) startUs, (long long) endUs, who, what.toRawUTF8());
            std::fflush (out);
        }
    }

private:
    std::mutex lock;
    std::FILE* out = nullptr;
};

/** The program's window and the driver's hand on it. */
class Panel final
{
public:
    bool find (const juce::File& scratch)
    {
        const auto found = desktop::waitForWindow (appTitle, 30000);

        if (! found.has_value() || ! desktop::waitUntilReady (*found, scratch, true, 30000))
            return false;

        window = *found;
        windowArea = desktop::geometry (window);
        origin = originInWindow (windowArea.getX(), windowArea.getY(), windowArea.getWidth(), windowArea.getHeight());
        return true;
    }

    juce::Point<int> screen (juce::Point<int> panelPoint) const { return origin + panelPoint; }

    void click (juce::Point<int> panelPoint) const { desktop::click (screen (panelPoint)); }

    void rest() const { desktop::moveTo (screen (restingPlace)); }

    void drag (juce::Point<int> panelPoint, int dy) const { desktop::dragVertically (screen (panelPoint), dy); }

    /** Whether the sync button shows on (a white outline) or off (a black one); nothing if the
        picture tells neither. */
    std::optional<bool> syncShownOn (const juce::File& scratch) const
    {
        // The pointer moves off the button first, so that its hover look is not taken for its
        // state; the button is looked at once it has been drawn again.
        rest();
        sleepMs (200);
        const auto image = desktop::grab (syncButtonArea + origin, scratch);

        if (! image.isValid() || image.getWidth() < 25 || image.getHeight() < 25)
            return std::nullopt;

        // The middle of each edge of the outline: its outer pixel is white when on, black when off.
        const juce::Point<int> edge[] = { { 0, 12 }, { 12, 0 }, { 24, 12 }, { 12, 24 } };
        int white = 0, dark = 0;

        for (const auto& p : edge)
        {
            const auto brightness = image.getPixelAt (p.x, p.y).getBrightness();
            white += brightness > 0.8f ? 1 : 0;
            dark += brightness < 0.25f ? 1 : 0;
        }

        if (white >= 3)
            return true;

        if (dark >= 3)
            return false;

        return std::nullopt;
    }

    juce::String window;
    juce::Point<int> origin;
    juce::Rectangle<int> windowArea;
};

//==============================================================================
/** Reads every preset file over and over while the run goes on. */
class PresetReader final
{
public:
    explicit PresetReader (juce::File folderToWatch) : folder (std::move (folderToWatch)) {}

    ~PresetReader() { stop(); }

    void start()
    {
        thread = std::thread ([this]
                              { run(); });
    }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    struct Torn
    {
        juce::String file, reason, start;
        size_t size = 0;
    };

    std::atomic<long> reads { 0 }, tornReads { 0 }, readsOfTemporaryFiles { 0 }, tornReadsOfTemporaryFiles { 0 }, vanished { 0 }, passes { 0 };
    std::atomic<bool> running { true };

    std::vector<Torn> examples() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return tornExamples;
    }

    /** Reads one file once; false and a reason if it is not one whole preset. */
    static kx7soak::PresetVerdict readOnce (const std::string& path, bool& gone, std::string* bytes = nullptr)
    {
        const auto data = readFile (path);
        gone = ! data.has_value();

        if (gone)
            return {};

        if (bytes != nullptr)
            *bytes = *data;

        return kx7soak::checkPresetBytes (data->data(), data->size());
    }

private:
    void run()
    {
        while (running)
        {
            try
            {
                readFolderOnce();
            }
            catch (const std::filesystem::filesystem_error&)
            {
                // The listing changed under the iterator; the next pass lists it again.
            }

            ++passes;
            sleepMs (4);
        }
    }

    void readFolderOnce()
    {
        std::error_code error;

        for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString(), error))
        {
            if (entry.path().extension() != ".preset")
                continue;

            bool gone = false;
            std::string data;
            const auto verdict = readOnce (entry.path().string(), gone, &data);

            // Listed, then moved or removed before it could be opened: nothing was read.
            if (gone)
            {
                ++vanished;
                continue;
            }

            ++reads;
            const auto name = juce::String (entry.path().filename().string());
            const auto temporary = kx7soak::isTemporarySaveName (name);
            readsOfTemporaryFiles += temporary ? 1 : 0;

            if (verdict.complete)
                continue;

            ++tornReads;
            tornReadsOfTemporaryFiles += temporary ? 1 : 0;

            const std::lock_guard<std::mutex> guard (lock);

            if (tornExamples.size() < 6)
                tornExamples.push_back ({ name, verdict.reason, printable (data.substr (0, 60)), data.size() });
        }
    }

    juce::File folder;
    std::thread thread;
    mutable std::mutex lock;
    std::vector<Torn> tornExamples;
};

//==============================================================================
/** The units' side: their own controls, the cable of the chosen unit, and injected faults. */
class UnitSide final
{
public:
    UnitSide (const Sim& simTool, Counts& counters, ActionLog& log, unsigned seed) : sim (simTool),
                                                                                     counts (counters),
                                                                                     actions (log),
                                                                                     random (seed) {}

    ~UnitSide() { stop(); }

    void start()
    {
        thread = std::thread ([this]
                              { run(); });
    }

    /** Stops, with the chosen unit plugged in. */
    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    /** Pulls the cable for a while and plugs it back, as a user does whose unit stopped answering.
        Only once the thread has stopped. */
    void pullCable (int milliseconds)
    {
        const auto from = monotonicUs();
        call ("unplug " + chosenUnit);
        ++counts.unplugs;
        sleepMs (milliseconds);
        replug (from);
    }

    std::vector<kx7soak::Unplugged> unpluggedStretches() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return stretches;
    }

private:
    int uniform (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }

    bool call (const juce::String& arguments)
    {
        const auto start = monotonicUs();
        const auto ok = sim.call (arguments);
        actions.add (start, "unit", arguments + (ok ? "" : " (refused)"));

        if (! ok)
            ++counts.toolFailures;

        return ok;
    }

    /** A control of one channel (the stereo modes are left alone: the simulated unit keeps its
        three mode indices apart, where the unit has one selector), at a step it can show. */
    void turnSomething (const juce::String& serial)
    {
        const auto index = uniform (0, 33);
        const auto withinChannel = index % rightIndexOffset;
        const auto isSwitch = withinChannel >= 10;
        const auto step = isSwitch ? uniform (0, 1) * 40 : uniform (0, 40);

        if (call ("turn " + serial + " " + juce::String (index) + " " + juce::String (step)))
            ++(serial == chosenUnit ? counts.turnsChosen : counts.turnsOther);
    }

    void run()
    {
        bool plugged = true;
        auto nextCableChange = monotonicUs() + (juce::int64) uniform (2000, 6000) * 1000;
        juce::int64 unpluggedAt = 0;

        while (running)
        {
            if (monotonicUs() >= nextCableChange)
            {
                if (plugged)
                {
                    unpluggedAt = monotonicUs();
                    call ("unplug " + chosenUnit);
                    ++counts.unplugs;
                    plugged = false;
                    // Some shorter than the program's two-second look for units, some longer.
                    nextCableChange = monotonicUs() + (juce::int64) uniform (300, 4500) * 1000;
                }
                else
                {
                    replug (unpluggedAt);
                    plugged = true;
                    nextCableChange = monotonicUs() + (juce::int64) uniform (3000, 8000) * 1000;
                }
            }

            const auto roll = uniform (0, 99);

            if (roll < 55)
                turnSomething (chosenUnit);
            else if (roll < 75)
                turnSomething (otherUnit);
            else if (roll < 88)
            {
                const auto n = uniform (1, 5);

                if (call ("fail-reads " + chosenUnit + " " + juce::String (n)))
                {
                    ++counts.readFaultInjections;
                    counts.readFaults += n;
                }
            }
            else
            {
                const auto n = uniform (1, 3);

                if (call ("fail-writes " + chosenUnit + " " + juce::String (n)))
                {
                    ++counts.writeFaultInjections;
                    counts.writeFaults += n;
                }
            }

            const auto pause = juce::jmin ((juce::int64) uniform (150, 700), juce::jmax ((juce::int64) 0, (nextCableChange - monotonicUs()) / 1000));
            sleepMs ((int) pause);
        }

        if (! plugged)
            replug (unpluggedAt);
    }

    void replug (juce::int64 unpluggedAt)
    {
        call ("plug " + chosenUnit);
        const std::lock_guard<std::mutex> guard (lock);
        stretches.push_back ({ unpluggedAt, monotonicUs() });
    }

    const Sim& sim;
    Counts& counts;
    ActionLog& actions;
    std::mt19937 random;
    std::atomic<bool> running { true };
    std::thread thread;
    mutable std::mutex lock;
    std::vector<kx7soak::Unplugged> stretches;
};

//==============================================================================
/** The checks, each passed or failed, with the evidence under it. */
class Report final
{
public:
    void check (bool passed, const juce::String& text) { lines.push_back ({ Kind::check, passed, text }); }

    void detail (const juce::String& text) { lines.push_back ({ Kind::detail, true, text }); }

    int failures() const
    {
        return (int) std::count_if (lines.begin(), lines.end(), [] (const Line& l)
                                    { return ! l.passed; });
    }

    void print() const
    {
        for (const auto& l : lines)
        {
            if (l.kind == Kind::detail)
                std::printf ("         %s\n", l.text.toRawUTF8());
            else
                std::printf ("  [%s] %s\n", l.passed ? " ok " : "FAIL", l.text.toRawUTF8());
        }
    }

private:
    enum class Kind
    {
        check,
        detail
    };

    struct Line
    {
        Kind kind;
        bool passed;
        juce::String text;
    };

    std::vector<Line> lines;
};

struct Options
{
    int seconds = 600;
    unsigned seed = 7301;
};

std::optional<Options> parseOptions (int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--seed" && i + 1 < argc && juce::String (argv[i + 1]).containsOnly ("0123456789"))
            options.seed = (unsigned) juce::String (argv[++i]).getLargeIntValue();
        else if (arg == "--seconds" && i + 1 < argc && juce::String (argv[i + 1]).containsOnly ("0123456789"))
            options.seconds = juce::String (argv[++i]).getIntValue();
        else if (arg.isNotEmpty() && arg.containsOnly ("0123456789"))
            options.seconds = arg.getIntValue();
        else
            return std::nullopt;
    }

    if (options.seconds <= 0)
        return std::nullopt;

    return options;
}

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

    Options options;
    std::mt19937 random;
    Counts counts;
    ActionLog actions;

    juce::File folder, home, simFolder, presetFolder, journalFile, appLog, simLog, scratch;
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
};

bool SoakRun::setUp()
{
    char pattern[] = "/tmp/kx7-soak-XXXXXX";

    if (mkdtemp (pattern) == nullptr)
        return false;

    folder = juce::File (pattern);
    home = folder.getChildFile ("home");
    simFolder = folder.getChildFile ("sim");
    journalFile = folder.getChildFile ("wire-journal.txt");
    appLog = folder.getChildFile ("app.log");
    simLog = folder.getChildFile ("kx7-sim.log");
    scratch = folder.getChildFile ("sync-button.png");
    presetFolder = home.getChildFile ("Documents/Tolvermar_Audio/Quorlan_KX7_Control");
    actions.open (folder.getChildFile ("actions.txt"));

    home.createDirectory();
    simFolder.createDirectory();
    journalFile.create();

    // As root, the program runs as the user nobody (see below), who must reach these.
    chmod (folder.getFullPathName().toRawUTF8(), 0755);
    chmod (home.getFullPathName().toRawUTF8(), 0777);
    chmod (simFolder.getFullPathName().toRawUTF8(), 0777);
    chmod (journalFile.getFullPathName().toRawUTF8(), 0666);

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
                              std::string ("LD_PRELOAD=") + KX7_SIM_PRELOAD, "KX7_WIRE_JOURNAL=" + journalFile.getFullPathName().toStdString(),
                              std::string (KX7_APP_BINARY) })
        command.push_back (word);

    if (! app.start (command, appLog, home, false))
        return false;

    journal = std::make_unique<JournalTail> (journalFile);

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
void SoakRun::knobDrag()
{
    const auto& knob = knobs[uniform (0, (int) std::size (knobs) - 1)];
    const auto right = uniform (0, 1) == 1;
    const auto dy = uniform (6, 60) * (uniform (0, 1) == 1 ? 1 : -1);
    const auto start = monotonicUs();
    panel.drag (leftCentreOf (knob.name) + juce::Point<int> (right ? rightStripOffset : 0, 0), dy);
    actions.add (start, "user", juce::String ("drag ") + knob.name + (right ? " right " : " left ") + juce::String (dy));
    ++counts.knobDrags;
}

void SoakRun::switchClick()
{
    const auto& s = switches[uniform (0, (int) std::size (switches) - 1)];
    const auto right = uniform (0, 1) == 1;
    const auto start = monotonicUs();
    switchClickTimes.emplace_back (start, s.index + (right ? rightIndexOffset : 0));
    panel.click (leftCentreOf (s.name) + juce::Point<int> (right ? rightStripOffset : 0, 0));
    actions.add (start, "user", juce::String ("click ") + s.name + (right ? " right" : " left"));
    ++counts.switchClicks;
}

void SoakRun::stereoModeClick()
{
    const auto mode = uniform (0, 2);
    const auto start = monotonicUs();
    panel.click (stereoModeButtons[mode]);
    actions.add (start, "user", juce::String ("click ") + (mode == 0 ? "dual-mono" : mode == 1 ? "stereo"
                                                                                               : "mid-side"));
    ++counts.stereoModeClicks;
}

void SoakRun::toggleSync()
{
    const auto start = monotonicUs();
    panel.click (syncButton);
    actions.add (start, "user", "click sync");
    ++counts.syncToggles;
}

void SoakRun::presetLoad()
{
    const juce::Point<int> buttons[] = { presetResetButton, presetLeftButton, presetRightButton };
    const char* const names[] = { "preset-reset", "preset-step-left", "preset-step-right" };
    const auto right = uniform (0, 1) == 1;
    const auto which = uniform (0, 2);
    const auto from = monotonicUs();
    const auto firstIndex = right ? rightIndexOffset : 0;

    panel.click (buttons[which] + juce::Point<int> (right ? rightStripOffset : 0, 0));
    actions.add (from, "user", juce::String ("click ") + names[which] + (right ? " right" : " left"));
    ++counts.presetLoads;

    // The channel goes out whole (or is dropped, with the unit out): its first control shows it.
    if (journal->waitFor (
            from, [firstIndex] (const JournalEvent& e)
            { return (e.kind == JournalEvent::Kind::queued || e.kind == JournalEvent::Kind::dropped) && e.index == firstIndex; },
            3000))
        ++counts.presetLoadsSeen;
}

void SoakRun::presetSave()
{
    const auto right = uniform (0, 1) == 1;
    const juce::String name = presetNames[uniform (0, (int) std::size (presetNames) - 1)];
    const auto target = presetFolder.getChildFile (name + ".preset");
    const auto before = inode (target);
    const auto start = monotonicUs();
    ++counts.presetSaves;

    panel.rest();
    panel.click (presetSaveButton + juce::Point<int> (right ? rightStripOffset : 0, 0));
    auto dialog = desktop::waitForWindow (saveDialogTitle, 6000);

    if (dialog.has_value() && ! desktop::waitUntilReady (*dialog, scratch, true, 6000))
        dialog.reset();

    if (! dialog.has_value())
    {
        actions.add (start, "user", juce::String ("save ") + (right ? "right" : "left") + ": the dialog did not open");
        return;
    }

    // Click into its file name box, replace whatever is there, and press Return.
    const auto g = desktop::geometry (*dialog);
    desktop::click ({ g.getCentreX(), g.getBottom() - 65 });
    desktop::key ("ctrl+a");
    desktop::type (name);
    desktop::key ("Return");

    // A name that is taken is replaced after the program asks.
    const auto deadline = monotonicUs() + 6000000;
    bool asked = false;

    while (monotonicUs() < deadline && ! interrupted() && inode (target) == before)
    {
        if (const auto ids = desktop::windowsTitled (replaceDialogTitle); ! asked && ! ids.isEmpty())
        {
            // Return is its Replace button's key, pressed once it is ready for it.
            asked = true;

            if (desktop::waitUntilReady (ids[0], scratch, true, 4000))
                desktop::key ("Return");
        }

        sleepMs (100);
    }

    const auto written = inode (target) != before && target.existsAsFile();
    actions.add (start, "user", juce::String ("save ") + (right ? "right \"" : "left \"") + name + "\"" + (asked ? " replacing" : "") + (written ? " written" : " not written"));

    if (written)
    {
        ++counts.presetSavesDone;
        counts.presetReplaces += asked ? 1 : 0;
    }

    closeStrayWindows();
}

/** A dialog or menu left open would swallow every later click: closes it as a user would. */
void SoakRun::closeStrayWindows()
{
    panel.rest();
    sleepMs (250);

    for (int attempt = 0; attempt < 4 && desktop::windowsOf (app.getPid()).size() > restingWindowCount; ++attempt)
    {
        desktop::key ("Escape");
        ++counts.strayWindowsClosed;
        sleepMs (500);
    }
}

void SoakRun::probeWindow()
{
    ++counts.windowProbes;

    if (desktop::xdotool ({ "getwindowname", panel.window.toStdString() }) != appTitle)
        ++counts.windowProbeFailures;
}

/** One action of the user's, at random. A save takes seconds, so none starts near the end. */
void SoakRun::act (bool timeForASave)
{
    const auto roll = uniform (0, 99);

    if (roll < 34)
        knobDrag();
    else if (roll < 64)
        switchClick();
    else if (roll < 72)
        stereoModeClick();
    else if (roll < 77)
        toggleSync();
    else if (roll < 93 || ! timeForASave)
        presetLoad();
    else
        presetSave();
}

//==============================================================================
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

    // The answer comes within milliseconds; what it moved then goes out, paced. Done when every
    // queued change has been written and nothing new has been queued for a second and a half
    // (the periodic messages aside).
    const auto deadline = monotonicUs() + 12000000;
    sleepMs (1000);

    while (monotonicUs() < deadline && ! interrupted())
    {
        journal->poll();
        size_t queued = 0, taken = 0;
        juce::int64 lastChange = 0;

        for (const auto& e : journal->events)
        {
            if (e.kind == JournalEvent::Kind::queued && e.serial == chosenUnit)
            {
                ++queued;

                if (e.index != 38 && e.index != 40)
                    lastChange = e.timeUs;
            }

            if (e.kind == JournalEvent::Kind::write && e.bytes.size() == 3 && ! e.isStateRequest())
                ++taken;

            if (e.kind == JournalEvent::Kind::dropped && e.reason == "unit-changed")
                ++taken;
        }

        if (queued == taken && monotonicUs() - lastChange > 1500000)
        {
            syncOutcome << "state request written, " << juce::String ((monotonicUs() - from) / 1000) << " ms to settle";
            return true;
        }

        sleepMs (100);
    }

    syncOutcome << "the queue did not settle after the state request";
    return false;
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
    watchdogLimitUs = runEndUs + 60000000;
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

    // Wind-down: the unit plugged in and without pending faults, then one stereo mode set on its
    // own panel, so that its state is one the program can show.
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
        finalMode = 34 + uniform (0, 2);

        const auto start = monotonicUs();

        for (int mode = 34; mode <= 36; ++mode)
            if (mode != finalMode)
                sim->turn (chosenUnit, mode, 0);

        sim->turn (chosenUnit, finalMode, 40);
        actions.add (start, "unit", "turn " + chosenUnit + " to the one stereo mode " + juce::String (finalMode));
        sleepMs (300);
        finalSyncDone = syncOnAndTakenOver();
        memoryAtEnd = memoryOf (app.getPid());
        closeApp();
    }
    else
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

//==============================================================================
void SoakRun::analyse()
{
    Report report;
    const auto journalText = journalFile.loadFileAsString();
    const auto parsed = kx7soak::parseJournal (journalText);
    const auto chosenLogText = sim->output ("log " + chosenUnit);
    const auto chosenLog = kx7soak::parseUnitLog (chosenLogText.value_or (""));
    const auto otherLogText = sim->output ("log " + otherUnit);
    const auto otherLog = kx7soak::parseUnitLog (otherLogText.value_or (""));
    const auto unitStateText = sim->output ("state " + chosenUnit);
    const auto unitSteps = kx7soak::parseUnitSteps (unitStateText.value_or (""));

    const auto stretches = unitSide->unpluggedStretches();

    // The units' side of the record, kept beside the journal for anyone who looks into a failure.
    {
        folder.getChildFile ("unit-log-" + chosenUnit + ".txt").replaceWithText (chosenLogText.value_or ("(kx7-sim log failed)\n"));
        folder.getChildFile ("unit-log-" + otherUnit + ".txt").replaceWithText (otherLogText.value_or ("(kx7-sim log failed)\n"));
        folder.getChildFile ("unit-state-" + chosenUnit + ".txt").replaceWithText (unitStateText.value_or ("(kx7-sim state failed)\n"));
        juce::String text = "# unplugged from (us), plugged back (us), CLOCK_MONOTONIC as in the journal\n";

        for (const auto& u : stretches)
            text << u.fromUs << " " << u.toUs << "\n";

        folder.getChildFile ("unplugged.txt").replaceWithText (text);
    }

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

    if (counts.toolFailures > 0 || counts.strayWindowsClosed > 0)
        std::printf ("  (kx7-sim calls refused: %d; dialogs or menus closed with Escape: %d)\n", counts.toolFailures.load(), counts.strayWindowsClosed.load());

    std::printf ("\nChecks\n");

    // The program itself.
    if (appDiedDuringRun)
        report.check (false, "the program died during the run, " + juce::String ((double) (app.endedAtUs - runStartUs) / 1.0e6, 1) + " s in: " + app.howItEnded() + " (see "
                                 + appLog.getFullPathName() + ")");
    else
        report.check (true, "the program ran the whole time");

    report.check (counts.windowProbeFailures == 0 && counts.windowProbes > 0,
                  "its window answered " + juce::String (counts.windowProbes - counts.windowProbeFailures) + " of " + juce::String (counts.windowProbes.load()) + " probes");

    {
        // Each switch click should bring a journal line for its index (queued, or dropped with the
        // unit out). The longest stretch of clicks without any answer tells a hang from a lost click.
        int answered = 0;
        juce::int64 slowest = 0, longestSilence = 0, firstUnanswered = -1;

        for (const auto& [at, index] : switchClickTimes)
        {
            const auto found = std::find_if (parsed.events.begin(), parsed.events.end(), [at = at, index = index] (const JournalEvent& e)
                                             { return e.timeUs >= at && e.index == index && (e.kind == JournalEvent::Kind::queued || e.kind == JournalEvent::Kind::dropped); });

            if (found == parsed.events.end() || found->timeUs - at > 10000000)
            {
                firstUnanswered = firstUnanswered < 0 ? at : firstUnanswered;
                longestSilence = juce::jmax (longestSilence, at - firstUnanswered);
                continue;
            }

            ++answered;
            slowest = juce::jmax (slowest, found->timeUs - at);
            firstUnanswered = -1;
        }

        report.check (longestSilence < 20000000 && answered > 0,
                      "it answered " + juce::String (answered) + " of " + juce::String ((int) switchClickTimes.size()) + " switch clicks (slowest " + juce::String ((double) slowest / 1000.0, 0)
                          + " ms; longest stretch of unanswered clicks " + juce::String ((double) longestSilence / 1.0e6, 1) + " s)");
    }

    if (exitSeconds >= 0.0)
        report.check (app.exitedWithZero(),
                      "closed through its window, it exited by itself in " + juce::String (exitSeconds, 2) + " s (" + app.howItEnded() + (closeClickLanded ? ")" : ", the close click did not land on the window)"));
    else if (! appDiedDuringRun)
        report.check (false, "closed through its window, it did not exit within its time and was killed");

    // The wire.
    report.check (parsed.unreadableLines == 0 && ! parsed.events.empty(),
                  "the journal holds " + juce::String ((int) parsed.events.size()) + " events" + (parsed.unreadableLines > 0 ? ", " + juce::String (parsed.unreadableLines) + " lines unreadable" : juce::String()));

    const auto wire = kx7soak::compareWrites (parsed, chosenUnit, chosenLog);
    report.check (wire.exactlyOnceInOrder() && wire.writtenOk > 0,
                  "exactly once, in order: " + juce::String ((int) wire.writtenOk) + " ok writes to " + chosenUnit + " in the journal, " + juce::String ((int) wire.logged)
                      + " reports in its log, " + juce::String ((int) wire.matchingPrefix) + " equal in sequence");

    if (wire.firstDifference.isNotEmpty())
        report.detail (wire.firstDifference);

    if (wire.loggedAfterWriteReturned > 0)
        report.detail (juce::String ((int) wire.loggedAfterWriteReturned) + " reports logged by the unit after the program's write had returned");

    const auto failed = kx7soak::attributeFailedWrites (parsed, chosenUnit, stretches);
    report.check ((int) failed.otherwise <= counts.writeFaults.load(),
                  juce::String ((int) failed.total) + " failed writes: " + juce::String ((int) failed.whileUnplugged) + " while unplugged, " + juce::String ((int) failed.onHandleFromBeforeReplug)
                      + " on the handle from before a re-plug, " + juce::String ((int) failed.otherwise) + " otherwise (at most the " + juce::String (counts.writeFaults.load())
                      + " injected write faults)");

    const auto queue = kx7soak::accountQueue (parsed, chosenUnit, endUs);
    report.check (queue.allAccountedFor() && queue.queued > 0,
                  "every queued change accounted for: " + juce::String ((int) queue.queued) + " queued for " + chosenUnit + " = " + juce::String ((int) queue.writtenOk) + " written + "
                      + juce::String ((int) queue.writtenFailed) + " failed writes + " + juce::String ((int) queue.droppedUnitChanged) + " dropped (unit changed) + "
                      + juce::String ((int) queue.leftAtClose) + " queued after the close request + " + juce::String ((int) queue.lost) + " never written nor dropped; "
                      + juce::String ((int) queue.droppedNoUnit) + " changes dropped with no unit open");

    for (const auto& problem : queue.problems)
        report.detail (problem);

    {
        const auto mentions = std::count_if (parsed.events.begin(), parsed.events.end(), [] (const JournalEvent& e)
                                             { return e.serial == otherUnit; });
        report.check (otherLogText.has_value() && otherLog.empty() && mentions == 0,
                      "nothing reached " + otherUnit + ": " + juce::String ((int) otherLog.size()) + " reports in its log, " + juce::String ((int) mentions) + " journal events for it");
    }

    const auto replugs = kx7soak::followReplugs (parsed, chosenUnit, stretches, endUs);
    {
        juce::String text;
        text << "every re-plug reopened: " << (int) replugs.reopened << " of " << (int) replugs.cycles << " re-plugs followed by an open (" << (int) replugs.noticed
             << " unplugs noticed with a close); " << juce::String (replugs.secondsOnDeadHandle, 1) << " s on a handle from before a re-plug";
        report.check (replugs.notReopenedAtUs.empty(), text);

        if (! replugs.notReopenedAtUs.empty())
        {
            juce::String when;

            for (size_t i = 0; i < replugs.notReopenedAtUs.size() && i < 6; ++i)
                when << (i > 0 ? ", " : "") << juce::String ((double) (replugs.notReopenedAtUs[i] - runStartUs) / 1.0e6, 1) << " s";

            report.detail ("not reopened after the plugs at " + when + " into the run");

            for (size_t i = 0; i < stretches.size() && i < 100; ++i)
            {
                if (std::find (replugs.notReopenedAtUs.begin(), replugs.notReopenedAtUs.end(), stretches[i].toUs) != replugs.notReopenedAtUs.end())
                {
                    report.detail ("for instance: unplugged " + juce::String (stretches[i].fromUs) + ", plugged " + juce::String (stretches[i].toUs) + " ("
                                   + juce::String ((double) (stretches[i].toUs - stretches[i].fromUs) / 1.0e6, 2) + " s out), journal clock");
                    break;
                }
            }
        }
    }

    // The state the program kept against the unit's.
    {
        const auto settingsFile = home.getChildFile (".Quorlan KX7 Control").getChildFile ("Quorlan KX7 Control.settings");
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

            for (int i = 0; i < kx7::numParameters; ++i)
            {
                if ((*appSteps)[(size_t) i] == (*unitSteps)[(size_t) i])
                    ++matched;
                else
                    differences.add (kx7soak::parameterNameAt (i) + " (index " + juce::String (i) + "): program step " + juce::String ((*appSteps)[(size_t) i]) + ", unit step "
                                     + juce::String ((*unitSteps)[(size_t) i]));
            }

            report.check (finalSyncDone && matched == kx7::numParameters,
                          "after the final sync (" + syncOutcome + ") the program's values match the unit's: " + juce::String (matched) + " of " + juce::String (kx7::numParameters));

            for (const auto& d : differences)
                report.detail (d);
        }
    }

    // The preset files.
    {
        const auto& r = *presetReader;
        const auto figure = [] (const std::atomic<long>& n)
        { return juce::String ((juce::int64) n.load()); };

        report.check (r.tornReads == 0 && r.reads > 0,
                      "preset files read whole: " + figure (r.reads) + " reads in " + figure (r.passes) + " passes, " + figure (r.tornReads) + " torn or partial; "
                          + figure (r.readsOfTemporaryFiles) + " reads of a save's temporary file (" + figure (r.tornReadsOfTemporaryFiles) + " of them torn); " + figure (r.vanished)
                          + " listed files gone before they could be read");

        for (const auto& t : r.examples())
            report.detail (t.file + ": " + juce::String ((int) t.size) + " bytes, " + t.reason + ": \"" + t.start + "\"");

        int files = 0, whole = 0, temporary = 0;
        juce::StringArray bad;

        for (const auto& f : presetFolder.findChildFiles (juce::File::findFiles, false, "*.preset"))
        {
            ++files;
            temporary += kx7soak::isTemporarySaveName (f.getFileName()) ? 1 : 0;
            bool gone = false;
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
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parseOptions (argc, argv);

    if (! options.has_value())
    {
        std::printf ("usage: kx7_soak [seconds] [--seed N]      (default 600 s; run on a display: scripts/soak.sh)\n");
        return 2;
    }

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::printf ("No display: run it through scripts/soak.sh, or scripts/with-display.sh.\n");
        return 2;
    }

    struct sigaction action
    {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);

    for (const auto sig : { SIGINT, SIGTERM, SIGHUP })
        sigaction (sig, &action, nullptr);

    juce::ScopedJuceInitialiser_GUI juce;
    SoakRun soak (*options);
    const auto status = soak.run();
    kx7desktop::StartedPrograms::killAll();
    return status;
}
