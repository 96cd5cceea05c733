#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace remote
{
/**
    The messages waiting to be written to one client, oldest first, where a message with a key
    (a parameter id, say) replaces the one of the same key still waiting: a client that reads
    slowly gets each key's latest value, not every step on the way. The replacement goes to the
    back, so that the order of the last writes is kept (a snapshot queued between two values of
    a key never overtakes the later one). A message with an empty key is never replaced.

    Not thread-safe: it belongs to the thread that writes to the client.
*/
class LatestPerKeyQueue final
{
public:
    /** Appends a message, dropping the waiting message of the same non-empty key, if any. */
    void push (const std::string& key, std::string text);

    /** Takes the oldest message; the queue must not be empty. */
    std::string pop();

    bool isEmpty() const noexcept { return entries.empty(); }
    std::size_t size() const noexcept { return entries.size(); }
    void clear();

private:
    struct Entry
    {
        std::string key;
        std::string text;
    };

    std::list<Entry> entries;
    std::unordered_map<std::string, std::list<Entry>::iterator> waitingByKey;
};
} // namespace remote
