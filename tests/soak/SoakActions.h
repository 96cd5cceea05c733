#pragma once

// What the run did: its counts and its log of actions.

#include "SoakContext.h"

#include <cstdio>
#include <mutex>

namespace kx7soak
{
/** How often each thing was done, from every thread of the run. */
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

    /** Which indices a side changed, for the end check (compareTouchedIndices). */
    void touched (Touch::Side side, juce::int64 timeUs, std::vector<int> indices)
    {
        const std::lock_guard<std::mutex> guard (lock);
        touches.push_back ({ timeUs, side, std::move (indices) });
    }

    std::vector<Touch> allTouches() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return touches;
    }

private:
    mutable std::mutex lock;
    std::FILE* out = nullptr;
    std::vector<Touch> touches;
};
} // namespace kx7soak
