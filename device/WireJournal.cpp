/*
 * Appends time-stamped lines to a file named by the environment, which is read once, at the first
 * call from any thread; later changes to the variable have no effect.
 */
#include "WireJournal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kx7::journal
{
namespace
{
    struct Journal
    {
        Journal()
        {
            // An empty value counts as unset, and a file that fails to open leaves the journal
            // off.
            if (const auto* path = std::getenv ("KX7_WIRE_JOURNAL"); path != nullptr && *path != 0)
                file = std::fopen (path, "a");
        }

        ~Journal()
        {
            if (file != nullptr)
                std::fclose (file);
        }

        std::mutex lock;
        std::FILE* file = nullptr;
    };

    Journal& journal()
    {
        static Journal instance;
        return instance;
    }
} // namespace

bool isEnabled()
{
    return journal().file != nullptr;
}

void record (const juce::String& line)
{
    auto& j = journal();

    if (j.file == nullptr)
        return;

    // Stamped before the lock is taken, so lines from competing threads can land slightly out of
    // time order.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::lock_guard<std::mutex> guard (j.lock);
    std::fprintf (j.file, "%lld %s\n", (long long) micros, line.toRawUTF8());
    std::fflush (j.file);
}
} // namespace kx7::journal
