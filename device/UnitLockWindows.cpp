/*
    The lock between programs on Windows: a named kernel object per unit, in the Global\
    namespace so that it reaches every session on the machine. The object's existence is the
    lock: whoever creates it holds the unit, anyone who finds it already there does not, and
    Windows destroys it when its last handle closes, also when the holder dies. No thread owns
    it (it is a mutex nobody waits on), so it may be let go from any thread.

    An object another user made is not ours to open: that counts as held by someone else, as a
    unit's node that cannot be opened does on Linux.
*/

#include "UnitLock.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kx7
{
namespace
{
    /** The unit's path as enumerated is outside input: it never becomes part of the name as it
        is, but as a hash of it. Paths on Windows are case-blind, so its case is not part of it. */
    juce::String nameFor (const juce::String& unitPath)
    {
        juce::uint64 hash = 14695981039346656037ull; // 64-bit FNV-1a

        for (auto* c = unitPath.toLowerCase().toRawUTF8(); *c != 0; ++c)
            hash = (hash ^ (juce::uint8) *c) * 1099511628211ull;

        return "Global\\QuorlanKX7-" + juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16);
    }
} // namespace

struct UnitLock::SystemLock
{
    HANDLE handle = nullptr;
};

void UnitLock::SystemLockRelease::operator() (SystemLock* systemLock) const
{
    // The last handle closed, the object goes, and the unit is free for the next program.
    ::CloseHandle (systemLock->handle);
    delete systemLock;
}

UnitLock::SystemHold UnitLock::lockAgainstOtherPrograms (const juce::String& unitPath, Outcome& outcome)
{
    if (unitPath.isEmpty())
    {
        outcome = Outcome::missing;
        return {};
    }

    const auto handle = ::CreateMutexW (nullptr, FALSE, nameFor (unitPath).toWideCharPointer());
    const auto error = ::GetLastError();

    if (handle == nullptr)
    {
        outcome = error == ERROR_ACCESS_DENIED ? Outcome::heldByAnotherProgram : Outcome::unusable;
        return {};
    }

    if (error == ERROR_ALREADY_EXISTS)
    {
        ::CloseHandle (handle);
        outcome = Outcome::heldByAnotherProgram;
        return {};
    }

    return SystemHold (new SystemLock { handle });
}
} // namespace kx7
