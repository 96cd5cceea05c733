/*
 * Grants at most one hold per unit path in this process, backed by the platform's lock against
 * other programs. Taking a unit checks the process-wide map first and then asks the system;
 * destroying the returned object undoes both and calls the release watcher. One mutex guards the
 * map and the watcher throughout.
 */
#include "UnitLock.h"

#include <mutex>
#include <map>

namespace kx7
{
namespace
{
    // The units this process holds, by path: the system would refuse a second holder here too,
    // but the user is told something else.
    std::mutex heldLock;
    std::map<juce::String, const void*>& heldHere() // path, holder
    {
        static std::map<juce::String, const void*> held;
        return held;
    }

    std::function<void()>& releaseWatcher()
    {
        static std::function<void()> watcher;
        return watcher;
    }
} // namespace

std::unique_ptr<UnitLock> UnitLock::acquire (const juce::String& unitPath, Outcome& outcome, const void* holder)
{
    const std::lock_guard<std::mutex> sl (heldLock);

    if (heldHere().count (unitPath) > 0)
    {
        outcome = Outcome::heldByAnotherInstance;
        return nullptr;
    }

    auto systemHold = lockAgainstOtherPrograms (unitPath, outcome);

    if (systemHold == nullptr)
        return nullptr;

    // Entered only once the system hold is ours, so a refused attempt leaves nothing to undo.
    heldHere().emplace (unitPath, holder);
    outcome = Outcome::acquired;
    return std::unique_ptr<UnitLock> (new UnitLock (std::move (systemHold), unitPath));
}

UnitLock::UnitLock (SystemHold systemHold, juce::String processKey)
    : hold (std::move (systemHold)),
      key (std::move (processKey))
{
}

UnitLock::~UnitLock()
{
    // Both holds go under one lock: a link here asking in between would find the map free but the
    // system still refusing, and blame another program. The watcher runs with the mutex still
    // held, so it must not call acquire, isHeldHere or watchReleases itself.
    const std::lock_guard<std::mutex> sl (heldLock);
    heldHere().erase (key);
    hold.reset();

    if (auto& watcher = releaseWatcher())
        watcher();
}

bool UnitLock::isHeldHere (const juce::String& unitPath, const void* except)
{
    const std::lock_guard<std::mutex> sl (heldLock);
    const auto held = heldHere().find (unitPath);
    // With no exception given, any holder counts; a unit taken without a holder counts against
    // every non-null exception.
    return held != heldHere().end() && (except == nullptr || held->second != except);
}

void UnitLock::watchReleases (std::function<void()> watcher)
{
    const std::lock_guard<std::mutex> sl (heldLock);
    releaseWatcher() = std::move (watcher);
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
        case Outcome::unusable:
            return "Controlled by another user or program, or out of this user's reach: the unit's device cannot be opened for writing";
        case Outcome::missing:
            break;
    }

    return "The unit's device could not be found";
}
} // namespace kx7
