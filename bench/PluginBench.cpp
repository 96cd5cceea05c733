// The plug-ins in the project's own JUCE host, against a simulated unit served from this process
// (the simulated hidapi preloaded: main starts the program again with it). For the VST3 and the
// LV2 it prints: constructing an instance as a host's scan does (time, and whether the unit saw
// anything) and where that time goes, a session opened until the unit holds its whole setting (beside the paced send's own
// length), automation at 1 kHz from an audio thread (the longest processBlock call, and how long
// the last value took to reach the unit), and the memory an extra instance takes. It never fails.

#include "HostAudioThread.h"
#include "support/MessagePump.h"
#include "support/RunWithSimulatedUnit.h"

#include <SimServer.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace
{
constexpr auto sampleRate = 48000.0;
constexpr auto blockSize = 512;
constexpr auto automationBlock = 48; // a millisecond at 48 kHz
constexpr int gainLoLeft = 3;        // Gain LO Left's index on the unit

juce::int64 monotonicUs()
{
    timespec now {};
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    return (juce::int64) now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

double residentMiB()
{
    long pages = 0, resident = 0;

    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;

        std::fclose (statm);
    }

    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

struct Bench
{
    Bench (const juce::String& formatName, const juce::String& bundlePath) : name (formatName),
                                                                             bundle (bundlePath)
    {
        formatManager.addDefaultFormats();

        for (auto* candidate : formatManager.getFormats())
            if (candidate->getName() == name)
                format = candidate;
    }

    bool isLV2() const { return name == "LV2"; }

    /** What a host's scan finds in the bundle; scanning a VST3 constructs the plug-in. */
    juce::OwnedArray<juce::PluginDescription> scanBundle()
    {
        juce::OwnedArray<juce::PluginDescription> found;

        if (isLV2())
        {
            format->searchPathsForPlugins (juce::FileSearchPath (juce::File (bundle).getParentDirectory().getFullPathName()), true, false);
            format->findAllTypesForFile (found, "https://tolvermar.audio/plugins/quorlan-kx7-control");
        }
        else
        {
            format->findAllTypesForFile (found, bundle);
        }

        return found;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (int maximumBlockSize = blockSize)
    {
        if (description == nullptr)
        {
            auto found = scanBundle();

            if (found.isEmpty())
                return {};

            description = std::make_unique<juce::PluginDescription> (*found[0]);
        }

        juce::String error;
        return formatManager.createPluginInstance (*description, sampleRate, maximumBlockSize, error);
    }

    std::vector<kx7sim::LogEntry> parameterEntries()
    {
        std::vector<kx7sim::LogEntry> result;

        for (const auto& entry : bus.log ("SIM1").value_or (std::vector<kx7sim::LogEntry> {}))
            if (entry.bytes.size() == 3 && entry.bytes[0] == 0x02 && entry.bytes[1] < 37)
                result.push_back (entry);

        return result;
    }

    /** Prepares as a host starts playing, and waits until the instance runs on the unit (see
        PluginHostTests: JUCE's LV2 host makes the LV2 anew there, and the new one recalls). */
    bool start (juce::AudioPluginInstance& plugin, int samples)
    {
        plugin.prepareToPlay (sampleRate, samples);
        const auto running = pumpUntil ([&]
                                        {
                                            if (isLV2())
                                                return parameterEntries().size() >= 35;

                                            for (const auto& entry : bus.log ("SIM1").value_or (std::vector<kx7sim::LogEntry> {}))
                                                if (entry.bytes.size() >= 3 && entry.bytes[1] == 0xff)
                                                    return true;

                                            return false; },
                                        10000);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        bus.clearLog ("SIM1");
        return running;
    }

    void scan()
    {
        // The first instance loads the bundle; the figures are for the ones after it.
        load().reset();
        bus.clearLog ("SIM1");
        constexpr int rounds = 10;
        double scanMs = 0.0, longestScanMs = 0.0, makeMs = 0.0, longestMakeMs = 0.0;

        for (int i = 0; i < rounds; ++i)
        {
            auto start = juce::Time::getMillisecondCounterHiRes();
            scanBundle();
            auto ms = juce::Time::getMillisecondCounterHiRes() - start;
            scanMs += ms;
            longestScanMs = juce::jmax (longestScanMs, ms);

            start = juce::Time::getMillisecondCounterHiRes();
            auto plugin = load();
            ms = juce::Time::getMillisecondCounterHiRes() - start;
            makeMs += ms;
            longestMakeMs = juce::jmax (longestMakeMs, ms);
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        const auto written = bus.log ("SIM1").value_or (std::vector<kx7sim::LogEntry> {}).size();
        std::printf ("%-4s scan: mean %.1f ms, longest %.1f ms; an instance made: mean %.1f ms, longest %.1f ms (over %d, target < 50);"
                     " reports the unit received: %zu%s\n",
                     name.toRawUTF8(), scanMs / rounds, longestScanMs, makeMs / rounds, longestMakeMs, rounds, written,
                     isLV2() ? " (an LV2 host reads the bundle's description, and JUCE's LV2 client prepares every instance made)" : "");
        instanceBreakdown (makeMs / rounds);
    }

    /** Where the time of an instance made goes, seen from the host: the same instance made while
        another one lives (the plug-in's library, its client's message thread and display
        connection already up: what is left is the processor with its parameters and the
        client's own set-up), the rest of an instance made after the last one went, and the first
        state a host reads and gives back. */
    void instanceBreakdown (double madeAfterLastWentMs)
    {
        constexpr int rounds = 10;
        auto keeper = load();

        if (keeper == nullptr)
            return;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        double whileAnotherLivesMs = 0.0, stateReadMs = 0.0, stateGivenMs = 0.0, removedMs = 0.0;
        juce::MemoryBlock state;

        for (int i = 0; i < rounds; ++i)
        {
            auto start = juce::Time::getMillisecondCounterHiRes();
            auto plugin = load();
            whileAnotherLivesMs += juce::Time::getMillisecondCounterHiRes() - start;

            if (plugin == nullptr)
                return;

            state.reset();
            start = juce::Time::getMillisecondCounterHiRes();
            plugin->getStateInformation (state);
            stateReadMs += juce::Time::getMillisecondCounterHiRes() - start;

            start = juce::Time::getMillisecondCounterHiRes();
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            stateGivenMs += juce::Time::getMillisecondCounterHiRes() - start;

            start = juce::Time::getMillisecondCounterHiRes();
            plugin.reset();
            removedMs += juce::Time::getMillisecondCounterHiRes() - start;
        }

        keeper.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        bus.clearLog ("SIM1");
        const auto whileAnother = whileAnotherLivesMs / rounds;
        std::printf ("%-4s an instance, where its time goes (means over %d): made while another lives %.1f ms (processor, parameters,"
                     " the client's set-up%s); the rest of one made after the last went %.1f ms (the client's GUI started again:"
                     " message thread and display connection%s); first state read %.2f ms (%zu bytes), given back %.2f ms;"
                     " removed %.1f ms\n",
                     name.toRawUTF8(), rounds, whileAnother, isLV2() ? ", its preparation" : "", juce::jmax (0.0, madeAfterLastWentMs - whileAnother),
                     isLV2() ? "; the host loads the library again" : "", stateReadMs / rounds, state.getSize(), stateGivenMs / rounds,
                     removedMs / rounds);
    }

    void sessionOpen()
    {
        juce::MemoryBlock saved;
        {
            auto first = load();

            if (first == nullptr || ! start (*first, blockSize))
                return;

            first->getParameters()[6]->setValueNotifyingHost (0.9f); // Gain LO Left: step 36
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            buffer.clear();
            first->processBlock (buffer, midi);
            first->getStateInformation (saved);
            first->releaseResources();
        }

        bus.turn ("SIM1", gainLoLeft, 5);
        bus.clearLog ("SIM1");

        // The LV2 is made anew by JUCE's host in prepareToPlay, so its session comes after it.
        const auto opened = monotonicUs();
        auto plugin = load();

        if (isLV2())
        {
            plugin->prepareToPlay (sampleRate, blockSize);
            pumpUntil ([this]
                       { return parameterEntries().size() >= 35; },
                       10000);
            bus.clearLog ("SIM1");
        }

        const auto given = monotonicUs();
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());

        if (! isLV2())
            plugin->prepareToPlay (sampleRate, blockSize);

        const auto whole = pumpUntil ([this]
                                      { return parameterEntries().size() >= 35 && bus.state ("SIM1")->steps[gainLoLeft] == 36; },
                                      10000);
        const auto entries = parameterEntries();

        if (! whole || entries.empty())
        {
            std::printf ("%-4s session open: the unit did not get the whole setting (%zu messages)\n", name.toRawUTF8(), entries.size());
            return;
        }

        const auto sendMs = (double) (entries.back().timeUs - entries.front().timeUs) / 1000.0;
        const auto holdsMs = (double) (entries.back().timeUs - given) / 1000.0;
        std::printf ("%-4s session open -> unit holds: %.0f ms from the state given (%.0f ms from the instance made);"
                     " the paced send itself %.0f ms, %zu messages; beyond it %.0f ms (target <= 200)\n",
                     name.toRawUTF8(), holdsMs, (double) (entries.back().timeUs - opened) / 1000.0, sendMs, entries.size(), holdsMs - sendMs);
        plugin->releaseResources();
    }

    void automation()
    {
        auto plugin = load (automationBlock);

        if (plugin == nullptr || ! start (*plugin, automationBlock))
            return;

        auto* gain = plugin->getParameters()[6];
        constexpr int rampBlocks = 2000;
        std::atomic<juce::int64> lastSetUs { 0 };

        AudioThread audio (*plugin, sampleRate, automationBlock, [&] (int block)
                           {
                               if (block >= rampBlocks)
                                   return false;

                               // Rising ramps over the lower three quarters (steps 0 to 30), then
                               // the top (step 40), which nothing before it sent.
                               const auto phase = 0.75f * (float) ((block + 1) % 500) / 500.0f;
                               const auto value = block + 1 == rampBlocks ? 1.0f : phase;
                               gain->setValue (value);
                               gain->sendValueChangedMessageToListeners (value);

                               if (block + 1 == rampBlocks)
                                   lastSetUs = monotonicUs();

                               return true; });
        audio.join();

        const auto reached = pumpUntil ([this]
                                        { const auto e = parameterEntries(); return ! e.empty() && e.back().bytes[1] == gainLoLeft && e.back().bytes[2] == 40; },
                                        5000);
        const auto entries = parameterEntries();
        const auto latencyMs = reached ? (double) (entries.back().timeUs - lastSetUs) / 1000.0 : -1.0;
        std::printf ("%-4s automation at 1 kHz: %d blocks, longest processBlock %lld us; %zu messages on the wire;"
                     " last value on the wire %.1f ms after it was set (target <= 50)%s\n",
                     name.toRawUTF8(), audio.blocks.load(), (long long) audio.longestCallUs.load(), entries.size(), latencyMs,
                     reached ? "" : " (never reached the unit)");
        plugin->releaseResources();
    }

    void memory()
    {
        // Two first, so that the bundle and its shared parts are loaded and warm.
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

        for (int i = 0; i < 2; ++i)
            if (auto plugin = load())
                instances.push_back (std::move (plugin));

        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        const auto before = residentMiB();
        const auto threadsBefore = threadCount();
        constexpr int extra = 8;

        for (int i = 0; i < extra; ++i)
            if (auto plugin = load())
            {
                plugin->prepareToPlay (sampleRate, blockSize);
                instances.push_back (std::move (plugin));
            }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        const auto after = residentMiB();
        std::printf ("%-4s memory per extra instance: %.2f MiB (resident %.1f -> %.1f MiB for %d prepared instances on the"
                     " unit the first holds); threads %d -> %d\n",
                     name.toRawUTF8(), (after - before) / extra, before, after, extra, threadsBefore, threadCount());

        for (auto& instance : instances)
            instance->releaseResources();
    }

    juce::String name, bundle;
    kx7sim::SimBus bus;
    kx7sim::SimServer server { bus, std::getenv ("KX7_SIM_DIR") };
    juce::AudioPluginFormatManager formatManager;
    juce::AudioPluginFormat* format = nullptr;
    std::unique_ptr<juce::PluginDescription> description;
};
} // namespace

int main (int argc, char** argv)
{
    if (! runWithSimulatedUnit (argv, "/tmp/kx7-plugin-bench-XXXXXX"))
        return 1;

    // Each figure as soon as it is known, also into a pipe.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;

        for (const auto& [name, bundle] : { std::pair<const char*, const char*> { "VST3", KX7_VST3_BUNDLE }, { "LV2", KX7_LV2_BUNDLE } })
        {
            // One unit's daemon and lock folder per format, each bench from a fresh unit.
            Bench bench (name, bundle);

            if (bench.format == nullptr || ! bench.server.start().ok || ! bench.bus.plug ("SIM1").ok)
            {
                std::printf ("%s: cannot host it here\n", name);
                continue;
            }

            bench.scan();
            bench.sessionOpen();
            bench.automation();
            bench.memory();
            bench.server.stop();
        }
    }

    juce::File (std::getenv ("KX7_SIM_DIR")).deleteRecursively();
    (void) argc;
    return 0;
}
