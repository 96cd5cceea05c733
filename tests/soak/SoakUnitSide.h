#pragma once

// The units' side of the run: their own controls, the chosen unit's cable and injected faults.

#include "SoakActions.h"
#include "SoakSim.h"

#include <mutex>
#include <random>
#include <thread>

namespace kx7soak
{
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

    /** A control of one channel, at a step it can show, or the unit's one stereo-mode selector
        turned to a mode (which turns the other two off). */
    void turnSomething (const juce::String& serial)
    {
        const auto index = uniform (0, 36);
        const auto isMode = index >= 34;
        const auto withinChannel = index % rightIndexOffset;
        const auto isSwitch = isMode || withinChannel >= 10;
        const auto step = isMode ? 40 : isSwitch ? uniform (0, 1) * 40
                                                 : uniform (0, 40);

        const auto start = monotonicUs();

        if (call ("turn " + serial + " " + juce::String (index) + " " + juce::String (step)))
        {
            ++(serial == chosenUnit ? counts.turnsChosen : counts.turnsOther);

            if (serial == chosenUnit)
                actions.touched (Touch::Side::unit, start, isMode ? std::vector<int> { 34, 35, 36 } : std::vector<int> { index });
        }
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
} // namespace kx7soak
