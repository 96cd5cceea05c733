#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace kx7
{
/**
    The right to write to one unit, held by one link in one process at a time.

    Every program that opens a unit (the program, kx7ctl, each plug-in instance in any host)
    takes the unit's lock first, and keeps it for as long as the unit is open. The lock is held on
    the unit itself, by the path the HID library enumerates it under: every writer has to open
    that anyway, and no other user can remove or replace it. The system lets go of it when the
    holder closes the unit, or dies. Inside one process a second link asking for the same unit is
    told so apart, as another instance of this program. How the system holds it is the
    platform's part (UnitLockHidraw.cpp, UnitLockWindows.cpp).
*/
class UnitLock final
{
public:
    enum class Outcome
    {
        acquired,
        heldByAnotherInstance, // another link in this process holds it
        heldByAnotherProgram,
        unusable, // the unit is there but cannot be opened to lock it: counted as held
        missing   // nothing at the unit's path (unplugged meanwhile)
    };

    /** Takes the lock of the unit at this path, as enumerated, or returns nullptr and says why.
        The holder, if given, is whoever takes it (a link), so that it can be told apart. */
    static std::unique_ptr<UnitLock> acquire (const juce::String& unitPath, Outcome& outcome, const void* holder = nullptr);

    ~UnitLock();

    /** Whether a holder in this process other than this one holds the lock of the unit at this
        path now. */
    static bool isHeldHere (const juce::String& unitPath, const void* except = nullptr);

    /** Called on the thread that lets go, each time a unit's lock held in this process is let
        go: a link refused the unit meanwhile can try again at once, rather than at its next
        pass. One watcher per process (the plug-ins' hub); nullptr removes it. It must not
        block. */
    static void watchReleases (std::function<void()> watcher);

    /** What the user is told when a unit cannot be opened for this reason. */
    static juce::String describe (Outcome outcome);

private:
    struct SystemLock; // the platform's hold on the unit
    struct SystemLockRelease
    {
        void operator() (SystemLock*) const;
    };
    using SystemHold = std::unique_ptr<SystemLock, SystemLockRelease>;

    /** The platform's part: the lock between programs, or nothing with the outcome set. */
    static SystemHold lockAgainstOtherPrograms (const juce::String& unitPath, Outcome& outcome);

    UnitLock (SystemHold, juce::String processKey);

    SystemHold hold;
    juce::String key;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitLock)
};
} // namespace kx7
