#pragma once

// The reader that reads every preset file over and over while the program saves them.

#include "SoakJournalTail.h"

#include <filesystem>
#include <mutex>
#include <thread>

namespace kx7soak
{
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
} // namespace kx7soak
