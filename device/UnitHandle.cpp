#include "UnitHandle.h"

bool UnitHandle::open (const juce::String& path, const void* holder)
{
    close();

    // No two programs, and no two links of one program, ever write to one unit: the unit's lock
    // comes first, and the loser opens nothing.
    auto outcome = kx7::UnitLock::Outcome::missing;
    lock = kx7::UnitLock::acquire (path, outcome, holder);

    if (lock == nullptr)
    {
        connection.setOpenError (kx7::UnitLock::describe (outcome));
        return false;
    }

    bool opened = false;
    changing = true;
    {
        const std::lock_guard<std::mutex> rl (readLock);
        opened = connection.open (path);
        unitOpen = connection.isOpen();
    }
    changing = false;

    if (! opened)
        lock.reset();

    return opened;
}

void UnitHandle::close()
{
    changing = true;
    {
        const std::lock_guard<std::mutex> rl (readLock);
        connection.close();
        unitOpen = false;
    }
    changing = false;
    lock.reset();
}

std::optional<wire::InputReport> UnitHandle::read (int timeoutMs)
{
    std::unique_lock<std::mutex> rl (readLock);

    if (changing.load() || ! connection.isOpen())
        return std::nullopt;

    return connection.read (timeoutMs);
}
