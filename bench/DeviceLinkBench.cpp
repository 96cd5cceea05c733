// Prints the device link's figures against a simulated unit on an in-process bus: CPU use of the
// link's two threads while idle, enqueue-to-write and set-to-write latency, hold spacing, and
// what happens when the unit's own controls send 1000 change reports a second.

#include "Percentile.h"
#include "support/DeviceLink.h"
#include "support/MessagePump.h"
#include "support/SimHidBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Read from the steady clock, so differences never go backwards. toWriteMs subtracts it from the
// bus log's timeUs, so both must count from the same epoch.
int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds> (Clock::now().time_since_epoch()).count();
}

/** The ids of this process's threads, in the order they were made. */
std::vector<int> threadIds()
{
    std::vector<int> ids;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.push_back (task.getFileName().getIntValue());

    // The directory search promises no order, so the ids are sorted as numbers.
    std::sort (ids.begin(), ids.end());
    return ids;
}

/** CPU seconds a thread of this process has used so far, from the scheduler's nanosecond count. */
double threadCpuSeconds (int threadId)
{
    // The first field is time on the CPU in nanoseconds: 2500000 gives 0.0025 s. A file that can't
    // be read gives an empty string, and so 0.
    const auto stat = juce::File ("/proc/self/task/" + juce::String (threadId) + "/schedstat").loadFileAsString();
    return stat.upToFirstOccurrenceOf (" ", false, false).getDoubleValue() * 1.0e-9;
}

using kx7bench::percentile;

// One simulated bus, one unit and one link. Each block in main makes its own, so no log or open
// unit carries over from one measurement to the next.
struct Bench
{
    Bench (int secondsToMeasure) : seconds (secondsToMeasure)
    {
        // The unit is on the bus from here on, but this code opens it only in open(), so the first
        // CPU figure is taken before that.
        bus.plug ("BENCH");

        // The link's two threads are the ones it starts: the control thread first, then the read thread.
        const auto before = threadIds();
        processor = std::make_unique<DeviceLink> (backend);

        // Ids absent from the earlier snapshot are the link's. They come in ascending order, so
        // linkThreads[0] is the control thread and linkThreads[1] the read thread, as
        // cpuPercentOver expects.
        for (auto id : threadIds())
            if (std::find (before.begin(), before.end(), id) == before.end())
                linkThreads.push_back (id);
    }

    std::vector<int> linkThreads;

    HidControlThread& hid() { return processor->getHidThread(); }

    void open()
    {
        hid().refreshDeviceList();
        hid().openUnit ("BENCH");

        // The unit's state, fetched on every open, is in before anything is measured.
        pumpFor (200);
    }

    /** CPU of the control and read threads together, and of each, over the time. */
    struct Cpu
    {
        double control = 0.0, read = 0.0;
    };

    // CPU time used divided by the nominal time: 0.05 s over 10 s is 0.5 %. Without exactly two
    // link threads it returns -1 for both at once. The time must be above zero.
    Cpu cpuPercentOver (int secondsToRun)
    {
        if (linkThreads.size() != 2)
            return { -1.0, -1.0 };

        const auto control = threadCpuSeconds (linkThreads[0]);
        const auto read = threadCpuSeconds (linkThreads[1]);
        pumpFor (secondsToRun * 1000);
        return { (threadCpuSeconds (linkThreads[0]) - control) / (double) secondsToRun * 100.0,
                 (threadCpuSeconds (linkThreads[1]) - read) / (double) secondsToRun * 100.0 };
    }

    /** From the call to the unit's log, for index 3: an enqueued message or a set step. */
    std::vector<double> toWriteMs (int count, bool bySetStep)
    {
        std::vector<double> latencies;
        // A fixed seed gives every call the same series of pauses.
        juce::Random random (1);

        for (int i = 0; i < count; ++i)
        {
            // Emptied each round, so that the wait below ends on this round's write and not an
            // earlier one.
            bus.clearLog ("BENCH");
            // The range's end is excluded, so the pause is 3 to 14 ms. Varying it keeps the sends
            // from falling into step with the link's own timing.
            pumpFor (random.nextInt ({ 3, 15 }));
            const auto sent = nowUs();

            // The value runs from 0 to 39 and starts over, so no round repeats the one before it.
            if (bySetStep)
                hid().setStep (3, i % 40);
            else
                hid().enqueue ({ 3, (float) (i % 40), 0 });

            // A round with nothing logged within a second adds no latency, which is why the
            // callers print the number of results beside the percentiles.
            pumpUntil ([&]
                       { return ! bus.log ("BENCH")->empty(); },
                       1000);
            const auto entries = *bus.log ("BENCH");

            for (const auto& e : entries)
                if (e.bytes.size() == 3 && e.bytes[1] == 3)
                    latencies.push_back ((double) (e.timeUs - sent) / 1000.0);
        }

        return latencies;
    }

    int seconds;
    // The backend refers to the bus and the link to the backend. Members are destroyed in reverse
    // order, so the link goes first; keep this order.
    kx7sim::SimBus bus;
    SimHidBackend backend { bus };
    std::unique_ptr<DeviceLink> processor;
};

// Pairs the nth parameter change with the nth turn's time stamp, so a latency is right only while
// each turn gives exactly one change, in order.
struct AppliedCounter final : juce::AudioProcessorValueTreeState::Listener
{
    void parameterChanged (const juce::String&, float) override
    {
        // fetch_add returns the count before this change, so the first one gets index 0. Changes
        // beyond the last turn are counted but not timed.
        const auto index = applied.fetch_add (1);

        if (index < (int) turnTimesUs.size())
            latenciesMs.push_back ((double) (nowUs() - turnTimesUs[(size_t) index]) / 1000.0);
    }

    std::vector<int64_t> turnTimesUs;
    std::vector<double> latenciesMs;
    std::atomic<int> applied { 0 };
};
} // namespace

int main (int argc, char** argv)
{
    // An argument that isn't a number reads as 0 and is raised to 1, so the divisions by the time
    // stay valid.
    const int seconds = argc > 1 ? juce::jmax (1, atoi (argv[1])) : 10;
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("Device link against the simulated unit (%d s per idle figure)\n\n", seconds);

    {
        Bench bench (seconds);
        const auto print = [] (const char* what, Bench::Cpu cpu)
        {
            std::printf ("link CPU, %-28s %6.3f %% of one core (control %6.3f %%, read %6.3f %%)\n", what, cpu.control + cpu.read, cpu.control, cpu.read);
        };

        print ("no unit:", bench.cpuPercentOver (seconds));
        bench.open();
        print ("unit open, reading off:", bench.cpuPercentOver (seconds));
        bench.hid().setReadEnabled (true);
        print ("unit open, reading on:", bench.cpuPercentOver (seconds));
        bench.bus.unplug ("BENCH"); // every read now fails at once, and nothing has closed the handle yet
        print ("unit pulled, reading on:", bench.cpuPercentOver (seconds));
        std::printf ("\n");
    }

    {
        Bench bench (seconds);
        bench.open();

        for (const bool reading : { false, true })
        {
            bench.hid().setReadEnabled (reading);
            pumpFor (100);
            const auto queued = bench.toWriteMs (400, false);
            const auto set = bench.toWriteMs (400, true);
            std::printf ("enqueue to write, reading %-3s  median %6.3f ms, 99th percentile %6.3f ms (%zu messages)\n",
                         reading ? "on:" : "off:", percentile (queued, 50), percentile (queued, 99), queued.size());
            std::printf ("set step to write, reading %-3s median %6.3f ms, 99th percentile %6.3f ms (%zu steps)\n",
                         reading ? "on:" : "off:", percentile (set, 50), percentile (set, 99), set.size());
        }

        std::printf ("\n");
    }

    {
        Bench bench (seconds);
        bench.open();
        bench.bus.clearLog ("BENCH");

        // All 17 are queued at once, for indices 17 to 33, so the spacing on the wire comes from
        // the link's holds and not from this loop.
        for (int i = 0; i < 17; ++i)
            bench.hid().enqueue ({ 17 + i, 20.0f, 22 });

        pumpUntil ([&]
                   { return bench.bus.log ("BENCH")->size() >= 17; },
                   5000);
        const auto entries = *bench.bus.log ("BENCH");
        double minGap = 1.0e9, maxGap = 0.0;

        // 17 entries give 16 gaps; 16 holds of 22 ms take 352 ms, well inside the wait's limit.
        for (size_t i = 1; i < entries.size(); ++i)
        {
            const auto gap = (double) (entries[i].timeUs - entries[i - 1].timeUs) / 1000.0;
            minGap = std::min (minGap, gap);
            maxGap = std::max (maxGap, gap);
        }

        std::printf ("17-message burst with 22 ms holds: spacing min %6.3f ms, max %6.3f ms\n\n", minGap, maxGap);
    }

    {
        Bench bench (seconds);
        AppliedCounter counter;
        const int total = 1000 * seconds;
        // Sized in full before the unit's thread starts, so that its writes never move the vector
        // while the listener reads it.
        counter.turnTimesUs.resize ((size_t) total);
        counter.latenciesMs.reserve ((size_t) total);
        bench.processor->getParameterTree().addParameterListener ("gain_lo_left", &counter);

        bench.open();
        bench.hid().setReadEnabled (true);
        pumpFor (50);
        // Drops what opening the unit wrote, which would otherwise be counted as echoes below.
        bench.bus.clearLog ("BENCH");

        std::thread unit ([&]
                          {
                              auto next = Clock::now();

                              for (int i = 0; i < total; ++i)
                              {
                                  // Waiting for an absolute time keeps the average rate at 1000 a
                                  // second, since one late wake-up doesn't delay the turns after
                                  // it.
                                  std::this_thread::sleep_until (next);
                                  // Stamped before the turn, so that the time is there when the
                                  // listener looks it up.
                                  counter.turnTimesUs[(size_t) i] = nowUs();
                                  // Alternating between 10 and 11 makes every report a real
                                  // change.
                                  bench.bus.turn ("BENCH", 3, i % 2 == 0 ? 10 : 11);
                                  next += std::chrono::microseconds (1000);
                              } });

        // Pumps while the reports arrive instead of blocking in join, so that messages are handled
        // throughout the run.
        pumpFor (seconds * 1000 + 500);
        unit.join();
        pumpFor (500);
        // The counter is destroyed before the bench, so it must leave the tree first.
        bench.processor->getParameterTree().removeParameterListener ("gain_lo_left", &counter);

        int echoed = 0;

        const auto received = bench.bus.log ("BENCH").value_or (std::vector<kx7sim::LogEntry> {});

        for (const auto& e : received)
            if (e.bytes.size() == 3 && e.bytes[0] == 0x02 && e.bytes[1] < 37)
                ++echoed;

        std::printf ("1000 change reports/s for %d s: %d sent, %d applied, %d echoed back (the bridge sends nothing it took from the unit)\n",
                     seconds, total, counter.applied.load(), echoed);
        std::printf ("report to tree: median %6.3f ms, 99th percentile %6.3f ms\n",
                     percentile (counter.latenciesMs, 50), percentile (counter.latenciesMs, 99));
    }

    // The figures are only printed; none of them changes the exit code.
    return 0;
}
