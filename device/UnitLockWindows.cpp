/*
    The lock between programs on Windows: a named kernel object per unit, in the Global\
    namespace so that it reaches every session on the machine. The object's existence is the
    lock: whoever creates it holds the unit, anyone who finds it already there does not, and
    Windows destroys it when its last handle closes, also when the holder dies. No thread owns
    it (it is a mutex nobody waits on), so it may be let go from any thread.

    An object another user made is not ours to open: that counts as held by another program,
    as an entry that exists but cannot be used does on Linux.
*/

#include "UnitLock.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <mutex>
#include <set>

namespace kx7
{
namespace
{
    // The units this process holds, by object name: creating the object again here would say
    // only that it exists, but the user is told something else.
    std::mutex heldLock;
    std::set<std::string>& heldHere()
    {
        static std::set<std::string> held;
        return held;
    }

    /** The folder is part of the name, so that simulated units on two buses never share a lock;
        paths on Windows are case-blind, so its case is not. */
    juce::String folderTag (const juce::File& folder)
    {
        juce::uint64 hash = 14695981039346656037ull; // 64-bit FNV-1a

        for (auto* c = folder.getFullPathName().toLowerCase().toRawUTF8(); *c != 0; ++c)
            hash = (hash ^ (juce::uint8) *c) * 1099511628211ull;

        return juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16);
    }

    /** A serial number is outside input: it never becomes part of a name as it is, but as the
        hexadecimal of its UTF-8 bytes (empty if it is empty or too long). */
    juce::String serialHex (const juce::String& serial)
    {
        const auto* bytes = serial.toRawUTF8();
        const auto length = std::strlen (bytes);

        if (length == 0 || length > (size_t) UnitLock::longestSerialBytes)
            return {};

        return juce::String::toHexString (bytes, (int) length, 0);
    }
} // namespace

juce::String UnitLock::fileNameFor (const juce::String& serial)
{
    const auto hex = serialHex (serial);
    return hex.isEmpty() ? hex : "quorlan-kx7-" + hex + ".lock";
}

juce::File UnitLock::defaultFolder()
{
    for (const auto* variable : { "KX7_LOCK_DIR", "KX7_SIM_DIR" })
    {
        const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});

        if (value.isNotEmpty() && juce::File::isAbsolutePath (value))
            return juce::File (value);
    }

    // Only a name comes from it, the same for every user: nothing is written there.
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
}

std::unique_ptr<UnitLock> UnitLock::acquire (const juce::File& folder, const juce::String& serial, Outcome& outcome)
{
    outcome = Outcome::failed;
    const auto hex = serialHex (serial);

    if (hex.isEmpty())
        return nullptr;

    // At most 18 + 16 + 1 + 192 characters, within the 260 a name may have.
    const auto name = "Global\\QuorlanKX7-" + folderTag (folder) + "-" + hex;
    const auto key = name.toStdString();
    const std::lock_guard<std::mutex> sl (heldLock);

    if (heldHere().count (key) > 0)
    {
        outcome = Outcome::heldByAnotherInstance;
        return nullptr;
    }

    const auto handle = ::CreateMutexW (nullptr, FALSE, name.toWideCharPointer());
    const auto error = ::GetLastError();

    if (handle == nullptr)
    {
        outcome = error == ERROR_ACCESS_DENIED ? Outcome::heldByAnotherProgram : Outcome::failed;
        return nullptr;
    }

    if (error == ERROR_ALREADY_EXISTS)
    {
        ::CloseHandle (handle);
        outcome = Outcome::heldByAnotherProgram;
        return nullptr;
    }

    heldHere().insert (key);
    outcome = Outcome::acquired;
    // A kernel handle's value fits in 32 bits on 64-bit Windows, which HandleToLong relies on.
    return std::unique_ptr<UnitLock> (new UnitLock ((int) ::HandleToLong (handle), key));
}

UnitLock::UnitLock (int descriptor, std::string processKey)
    : fd (descriptor),
      key (std::move (processKey))
{
}

UnitLock::~UnitLock()
{
    const std::lock_guard<std::mutex> sl (heldLock);
    heldHere().erase (key);

    // The last handle closed, the object goes, and the unit is free for the next program.
    ::CloseHandle (::LongToHandle (fd));
}

juce::String UnitLock::describe (Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::acquired:
            return {};
        case Outcome::heldByAnotherInstance:
            return "Already controlled by another instance in this program";
        case Outcome::heldByAnotherProgram:
            return "Controlled by another program";
        case Outcome::failed:
            break;
    }

    return "The unit's lock could not be made";
}
} // namespace kx7
