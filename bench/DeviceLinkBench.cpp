// Prints the device link's figures against a simulated unit on an in-process bus:
// control-thread CPU use while idle, enqueue-to-write latency, hold spacing, and what happens
// when the unit's own controls send 1000 change reports a second.

#include "support/DeviceLink.h"
#include "support/MessagePump.h"
#include "support/SimHidBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds> (Clock::now().time_since_epoch()).count();
}

double threadCpuSeconds (juce::Thread& thread)
{
    clockid_t clock;

    if (pthread_getcpuclockid ((pthread_t) thread.getThreadId(), &clock) != 0)
        return -1.0;

    timespec ts {};
    clock_gettime (clock, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min ((double) values.size() - 1.0, p / 100.0 * (double) values.size());
    return values[index];
}

struct Bench
{
    Bench (int secondsToMeasure) : seconds (secondsToMeasure)
    {
        bus.plug ("BENCH");
        processor = std::make_unique<DeviceLink> (backend);
    }

    HidControlThread& hid() { return processor->getHidThread(); }

    void open()
    {
        hid().refreshDeviceList();
        hid().openDevice ("Quorlan_KX7 BENCH");
    }

    double cpuPercentOver (int secondsToRun)
    {
        const auto start = threadCpuSeconds (hid());
        pumpFor (secondsToRun * 1000);
        return (threadCpuSeconds (hid()) - start) / (double) secondsToRun * 100.0;
    }

    std::vector<double> enqueueToWriteMs (int count)
    {
        std::vector<double> latencies;
        juce::Random random (1);

        for (int i = 0; i < count; ++i)
        {
            bus.clearLog ("BENCH");
            pumpFor (random.nextInt ({ 3, 15 }));
            const auto sent = nowUs();
            hid().enqueue ({ 3, (float) (i % 40), 0 });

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
    kx7sim::SimBus bus;
    SimHidBackend backend { bus };
    std::unique_ptr<DeviceLink> processor;
};

// Knobs attached to the parameters and sending their changes, as the channel panels do.
struct SendingKnob final : private juce::Slider::Listener
{
    SendingKnob (DeviceLink& p, const juce::String& base) : hid (p.getHidThread())
    {
        slider.setName (base);
        slider.addListener (this);
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (p.getParameterTree(), base + "_left", slider);
    }

    void sliderValueChanged (juce::Slider* s) override { hid.sendSliderValue (*s, "left", 0); }

    HidControlThread& hid;
    juce::Slider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

struct AppliedCounter final : juce::AudioProcessorValueTreeState::Listener
{
    void parameterChanged (const juce::String&, float) override
    {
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
    const int seconds = argc > 1 ? juce::jmax (1, atoi (argv[1])) : 10;
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("Device link against the simulated unit (%d s per idle figure)\n\n", seconds);

    {
        Bench bench (seconds);
        std::printf ("control thread CPU, no unit:                 %6.3f %% of one core\n", bench.cpuPercentOver (seconds));
        bench.open();
        std::printf ("control thread CPU, unit open, reading off:  %6.3f %% of one core\n", bench.cpuPercentOver (seconds));
        bench.hid().setReadEnabled (true);
        std::printf ("control thread CPU, unit open, reading on:   %6.3f %% of one core\n", bench.cpuPercentOver (seconds));
        bench.bus.unplug ("BENCH"); // every read now fails at once, and nothing has closed the handle yet
        std::printf ("control thread CPU, unit pulled, reading on: %6.3f %% of one core\n\n", bench.cpuPercentOver (seconds));
    }

    {
        Bench bench (seconds);
        bench.open();
        const auto off = bench.enqueueToWriteMs (400);
        bench.hid().setReadEnabled (true);
        const auto on = bench.enqueueToWriteMs (400);
        std::printf ("enqueue to write, reading off: median %6.3f ms, 99th percentile %6.3f ms (%zu messages)\n",
                     percentile (off, 50), percentile (off, 99), off.size());
        std::printf ("enqueue to write, reading on:  median %6.3f ms, 99th percentile %6.3f ms (%zu messages)\n\n",
                     percentile (on, 50), percentile (on, 99), on.size());
    }

    {
        Bench bench (seconds);
        bench.open();
        bench.bus.clearLog ("BENCH");

        for (int i = 0; i < 17; ++i)
            bench.hid().enqueue ({ 17 + i, 20.0f, 22 });

        pumpUntil ([&]
                   { return bench.bus.log ("BENCH")->size() >= 17; },
                   5000);
        const auto entries = *bench.bus.log ("BENCH");
        double minGap = 1.0e9, maxGap = 0.0;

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
        SendingKnob knob (*bench.processor, "gain_lo");
        AppliedCounter counter;
        const int total = 1000 * seconds;
        counter.turnTimesUs.resize ((size_t) total);
        counter.latenciesMs.reserve ((size_t) total);
        bench.processor->getParameterTree().addParameterListener ("gain_lo_left", &counter);

        bench.open();
        bench.hid().setReadEnabled (true);
        pumpFor (50);
        bench.bus.clearLog ("BENCH");

        std::thread unit ([&]
                          {
                              auto next = Clock::now();

                              for (int i = 0; i < total; ++i)
                              {
                                  std::this_thread::sleep_until (next);
                                  counter.turnTimesUs[(size_t) i] = nowUs();
                                  bench.bus.turn ("BENCH", 3, i % 2 == 0 ? 10 : 11);
                                  next += std::chrono::microseconds (1000);
                              } });

        pumpFor (seconds * 1000 + 500);
        unit.join();
        pumpFor (500);
        bench.processor->getParameterTree().removeParameterListener ("gain_lo_left", &counter);

        int echoed = 0;

        const auto received = bench.bus.log ("BENCH").value_or (std::vector<kx7sim::LogEntry> {});

        for (const auto& e : received)
            if (e.bytes.size() == 3 && e.bytes[0] == 0x02 && e.bytes[1] < 37)
                ++echoed;

        std::printf ("1000 change reports/s for %d s: %d sent, %d applied, %d echoed back\n", seconds, total, counter.applied.load(), echoed);
        std::printf ("report to tree: median %6.3f ms, 99th percentile %6.3f ms\n",
                     percentile (counter.latenciesMs, 50), percentile (counter.latenciesMs, 99));
    }

    return 0;
}
