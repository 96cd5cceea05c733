#pragma once

// What the plug-in host tests and the plug-in bench share: a host's audio thread.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

/** A host's audio thread: a block of blockSamples every blockSamples / sampleRate seconds, with
    beforeBlock (block number) run first on the same thread, as a host applies its automation;
    it ends when beforeBlock returns false or on stop(). Each processBlock call is timed. */
class AudioThread final
{
public:
    AudioThread (juce::AudioProcessor& p, double rate, int samples, std::function<bool (int)> before)
        : processor (p),
          sampleRate (rate),
          blockSamples (samples),
          beforeBlock (std::move (before))
    {
        thread = std::thread ([this]
                              { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        stopping = true;

        if (thread.joinable())
            thread.join();
    }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    std::atomic<juce::int64> longestCallUs { 0 };
    std::atomic<int> blocks { 0 };

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        juce::AudioBuffer<float> buffer (2, blockSamples);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds ((juce::int64) (1.0e6 * blockSamples / sampleRate));
        auto next = Clock::now();

        for (int block = 0; ! stopping; ++block)
        {
            if (! beforeBlock (block))
                break;

            buffer.clear();
            const auto start = Clock::now();
            processor.processBlock (buffer, midi);
            const auto us = std::chrono::duration_cast<std::chrono::microseconds> (Clock::now() - start).count();

            if (us > longestCallUs)
                longestCallUs = us;

            blocks = block + 1;
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioProcessor& processor;
    const double sampleRate;
    const int blockSamples;
    std::function<bool (int)> beforeBlock;
    std::atomic<bool> stopping { false };
    std::thread thread;
};
