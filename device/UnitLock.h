#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace kx7
{
/**
    The right to write to one unit, held by one link in one process at a time.

    Every program that opens a unit (the program, kx7ctl, each plug-in instance in any host)
    takes the unit's lock first, and keeps it for as long as the unit is open: an advisory lock
    (flock) on a file per serial number in a folder shared by every user. The system lets go of
    it when the holder closes the unit, or dies. Inside one process a second link asking for the
    same unit is told so apart, as another instance of this program.
*/
class UnitLock final
{
public:
    enum class Outcome
    {
        acquired,
        heldByAnotherInstance, // another link in this process holds it
        heldByAnotherProgram,
        failed // the lock file could not be made or opened
    };

    /** Takes the lock for this serial number in the folder, or returns nullptr and says why. */
    static std::unique_ptr<UnitLock> acquire (const juce::File& folder, const juce::String& serial, Outcome& outcome);

    ~UnitLock();

    /** What the user is told when a unit cannot be opened for this reason. */
    static juce::String describe (Outcome outcome);

    /** KX7_LOCK_DIR if set; for simulated units (KX7_SIM_DIR), their bus folder, since a serial
        number is unique only on its bus; otherwise /run/lock, or the temporary folder. */
    static juce::File defaultFolder();

    /** The lock file's name: a serial number is outside input, so it never becomes part of a
        path as it is, but as the hexadecimal of its UTF-8 bytes (empty if it is too long). */
    static juce::String fileNameFor (const juce::String& serial);

    static constexpr int longestSerialBytes = 96;

private:
    UnitLock (int descriptor, std::string processKey);

    int fd = -1;
    std::string key;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitLock)
};
} // namespace kx7
