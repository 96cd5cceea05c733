// Host-style automation against the simulated unit on an in-process bus: a thread that is not the
// message thread sets every parameter at 1 kHz (as a plug-in host's automation does), while the
// message thread now and then sends a whole channel, as a preset step does. Prints how soon the
// last value of each index is on the wire, whether any was lost, the holds of the whole-channel
// sends, and how long the set calls took on the automating thread. Never fails.

#include "Percentile.h"
#include "model/DeviceIndexMap.h"
#include "support/DeviceLink.h"
#include "support/MessagePump.h"
#include "support/SimHidBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
using kx7bench::percentile;

constexpr int numIndices = wire::numParameters;

struct LastChange
{
    int64_t timeUs = 0;
    int step = -1;
};
} // namespace

int main (int argc, char** argv)
{
    const int seconds = argc > 1 ? juce::jmax (1, atoi (argv[1])) : 10;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    kx7sim::SimBus bus;
    SimHidBackend backend { bus };
    bus.plug ("AUTO");
    auto processor = std::make_unique<DeviceLink> (backend);
    auto& link = processor->getHidThread();
    auto& bridge = processor->getBridge();
    auto& tree = processor->getParameterTree();

    link.refreshDeviceList();
    link.openUnit ("AUTO");
    pumpFor (300); // the unit's state, fetched on opening, is in
    bus.clearLog ("AUTO");

    // The parameters by device index.
    std::array<juce::RangedAudioParameter*, numIndices> parameters {};

    for (int index = 0; index < numIndices; ++index)
        parameters[(size_t) index] = tree.getParameter (kx7::parameterIdForIndex (index));

    std::printf ("Host-style automation: every parameter set at 1 kHz from its own thread for %d s, a whole channel sent every second\n\n", seconds);

    std::vector<double> callUs;
    callUs.reserve ((size_t) seconds * 1000 * numIndices + 1000);
    std::array<LastChange, numIndices> last {};
    std::atomic<bool> done { false };
    int ticks = 0;

    std::thread automation ([&]
                            {
                                using namespace std::chrono;
                                const auto start = steady_clock::now();
                                auto next = start;

                                while (steady_clock::now() - start < seconds * 1s)
                                {
                                    std::this_thread::sleep_until (next);
                                    next += 1ms;
                                    ++ticks;

                                    for (int index = 0; index < numIndices; ++index)
                                    {
                                        auto& parameter = *parameters[(size_t) index];

                                        // A slow sweep, each control at its own speed: most ticks move
                                        // a control by less than a step, some by one.
                                        const auto value = 0.5f + 0.5f * std::sin ((float) ticks * 0.0021f * (float) (1 + index % 7) + (float) index);
                                        const auto before = kx7sim::nowMicros();
                                        const auto callStart = steady_clock::now();
                                        parameter.setValueNotifyingHost (value);
                                        callUs.push_back ((double) duration_cast<nanoseconds> (steady_clock::now() - callStart).count() / 1000.0);

                                        const auto step = bridge.currentStep (index);

                                        if (step != last[(size_t) index].step)
                                            last[(size_t) index] = { before, step };
                                    }
                                }

                                done = true; });

    // The message thread: a whole channel, left or right in turn, once a second, as a preset step
    // sends it; none in the last second, so that the run ends with the automation's values.
    std::vector<std::pair<int64_t, int>> channelSends; // start time, first index
    const auto runStart = juce::Time::getMillisecondCounter();

    while (! done.load())
    {
        pumpFor (10);
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - runStart);

        if (elapsed / 1000 > (int) channelSends.size() && elapsed < (seconds - 1) * 1000)
        {
            const auto left = channelSends.size() % 2 == 0;
            channelSends.emplace_back (kx7sim::nowMicros(), left ? 0 : 17);
            bridge.sendChannel (left ? "left" : "right");
        }
    }

    automation.join();

    // Everything set is on the wire once a marker sent after it is.
    link.enqueue ({ 99, 99.0f, 0 });
    pumpUntil ([&]
               {
                   const auto others = bus.state ("AUTO")->otherValues;
                   return others.count (99) > 0; },
               10000);
    const auto entries = bus.log ("AUTO").value_or (std::vector<kx7sim::LogEntry> {});
    const auto unit = bus.state ("AUTO")->steps;

    // The last value of each index: when it reached the unit after it was set, and whether it did.
    double worstMs = 0.0;
    int lost = 0, worstIndex = -1, modesOff = 0, modesOvertaken = 0;

    // The unit has one stereo-mode selector: of the modes whose last value turned them on, the
    // one turned on last is the unit's (set in index order within a tick).
    int modeOnLast = -1;

    for (int index = 34; index < numIndices; ++index)
        if (last[(size_t) index].step != 0 && (modeOnLast < 0 || last[(size_t) index].timeUs >= last[(size_t) modeOnLast].timeUs))
            modeOnLast = index;

    for (int index = 0; index < numIndices; ++index)
    {
        const auto& change = last[(size_t) index];

        // A stereo mode turned off is never sent: the mode that turns on says it all. Automation
        // that turns all three off leaves the unit as it was; a mode turned on before another
        // one was is off in the unit, as the selector has it.
        if (index >= 34 && change.step == 0)
        {
            ++modesOff;
            continue;
        }

        if (index >= 34 && index != modeOnLast)
        {
            ++modesOvertaken;
            continue;
        }

        if (unit[(size_t) index] != change.step)
        {
            std::printf ("index %d: the unit holds %d, the last value set was %d\n", index, (int) unit[(size_t) index], change.step);
            ++lost;
            continue;
        }

        const auto arrived = std::find_if (entries.begin(), entries.end(), [&] (const kx7sim::LogEntry& e)
                                           { return e.timeUs >= change.timeUs && e.bytes.size() == 3 && e.bytes[1] == index && e.bytes[2] == change.step; });

        if (arrived == entries.end())
        {
            ++lost;
            continue;
        }

        const auto ms = (double) (arrived->timeUs - change.timeUs) / 1000.0;

        if (ms > worstMs)
        {
            worstMs = ms;
            worstIndex = index;
        }
    }

    // Holds: while a channel is sent, the link holds 22 ms after each of its messages and writes
    // nothing meanwhile; at other times the automation's steps go out every millisecond. So each
    // gap of the wire in a send's window is a hold.
    std::vector<double> holds;
    int sendsWithAllHolds = 0;

    for (const auto& [startUs, firstIndex] : channelSends)
    {
        std::vector<double> gaps;
        const auto endUs = startUs + 17 * 22'000 + 200'000;

        for (size_t i = 1; i < entries.size(); ++i)
            if (entries[i - 1].timeUs >= startUs && entries[i - 1].timeUs < endUs)
                gaps.push_back ((double) (entries[i].timeUs - entries[i - 1].timeUs) / 1000.0);

        std::sort (gaps.rbegin(), gaps.rend());
        gaps.resize (std::min<size_t> (gaps.size(), 17));
        holds.insert (holds.end(), gaps.begin(), gaps.end());

        if (gaps.size() == 17 && gaps.back() >= 22.0)
            ++sendsWithAllHolds;
    }

    size_t writes = 0;

    for (const auto& e : entries)
        writes += e.bytes.size() == 3 && e.bytes[1] < numIndices ? 1u : 0u;

    std::printf ("sets: %zu in %d ticks (%.0f a second); writes to the unit: %zu\n", callUs.size(), ticks, (double) callUs.size() / seconds, writes);
    std::printf ("last value of each index on the wire: at most %.3f ms after it was set (index %d); last values lost: %d of %d"
                 " (%d stereo modes ended off, which is not sent; %d turned on before the one turned on last)\n",
                 worstMs, worstIndex, lost, numIndices - modesOff - modesOvertaken, modesOff, modesOvertaken);
    std::printf ("whole-channel sends: %zu, with all 17 holds of at least 22 ms: %d; shortest of their 17 longest gaps %.3f ms, longest %.3f ms\n",
                 channelSends.size(), sendsWithAllHolds, holds.empty() ? 0.0 : *std::min_element (holds.begin(), holds.end()),
                 holds.empty() ? 0.0 : *std::max_element (holds.begin(), holds.end()));
    std::printf ("set calls on the automating thread: median %.3f us, 99th percentile %.3f us, 99.99th %.3f us, max %.3f us\n",
                 percentile (callUs, 50), percentile (callUs, 99), percentile (callUs, 99.99),
                 callUs.empty() ? 0.0 : *std::max_element (callUs.begin(), callUs.end()));

    processor = nullptr;
    return 0;
}
