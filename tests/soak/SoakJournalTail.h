#pragma once

// Reading what the program writes while it runs: its wire journal as it grows, and any file
// with plain system calls (the framework's file classes are not used from the reader threads).

#include "SoakContext.h"

#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace kx7soak
{
/** A whole file, read with plain system calls from offset on; nothing if it cannot be opened. */
inline std::optional<std::string> readFile (const std::string& path, off_t offset = 0)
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
inline juce::String printable (const std::string& bytes)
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
} // namespace kx7soak
