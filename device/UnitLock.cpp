#include "UnitLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx7
{
namespace
{
    // The units this process holds, by lock file: flock would refuse a second holder here too,
    // but the user is told something else.
    std::mutex heldLock;
    std::set<std::string>& heldHere()
    {
        static std::set<std::string> held;
        return held;
    }

    int openLockFile (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();

        // Opening an existing file of another user with O_CREAT is refused in a sticky shared
        // folder (protected_regular), so it is created only when it is not there.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto existing = ::open (path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);

            if (existing >= 0 || errno != ENOENT)
                return existing;

            const auto created = ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

            if (created >= 0)
            {
                // Whatever the umask, another user's program must be able to take it too.
                (void) ::fchmod (created, 0666);
                return created;
            }

            if (errno != EEXIST)
                return -1;
        }

        return -1;
    }
} // namespace

juce::String UnitLock::fileNameFor (const juce::String& serial)
{
    const auto* bytes = serial.toRawUTF8();
    const auto length = std::strlen (bytes);

    if (length == 0 || length > (size_t) longestSerialBytes)
        return {};

    return "quorlan-kx7-" + juce::String::toHexString (bytes, (int) length, 0) + ".lock";
}

juce::File UnitLock::defaultFolder()
{
    for (const auto* variable : { "KX7_LOCK_DIR", "KX7_SIM_DIR" })
    {
        const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});

        if (value.isNotEmpty() && juce::File::isAbsolutePath (value))
            return juce::File (value);
    }

    const juce::File runLock ("/run/lock");

    if (runLock.isDirectory() && ::access ("/run/lock", W_OK | X_OK) == 0)
        return runLock;

    return juce::File ("/tmp");
}

std::unique_ptr<UnitLock> UnitLock::acquire (const juce::File& folder, const juce::String& serial, Outcome& outcome)
{
    outcome = Outcome::failed;
    const auto name = fileNameFor (serial);

    if (name.isEmpty())
        return nullptr;

    const auto file = folder.getChildFile (name);
    const auto key = file.getFullPathName().toStdString();
    const std::lock_guard<std::mutex> sl (heldLock);

    if (heldHere().count (key) > 0)
    {
        outcome = Outcome::heldByAnotherInstance;
        return nullptr;
    }

    const auto fd = openLockFile (file);

    if (fd < 0)
        return nullptr;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        outcome = errno == EWOULDBLOCK ? Outcome::heldByAnotherProgram : Outcome::failed;
        ::close (fd);
        return nullptr;
    }

    heldHere().insert (key);
    outcome = Outcome::acquired;
    return std::unique_ptr<UnitLock> (new UnitLock (fd, key));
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

    // Closing the last descriptor lets go of the lock. The file stays: removing it would let a
    // program that has just opened it lock a file nobody else can find any more.
    ::close (fd);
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

    return "The unit's lock file could not be opened";
}
} // namespace kx7
