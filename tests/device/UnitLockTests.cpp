// The lock that keeps two programs, and two links of one program, from writing to one unit.

#include "device/UnitLock.h"
#include "support/AsOrdinaryUser.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Outcome = kx7::UnitLock::Outcome;

/** Another program's hold on a unit: an flock of its own on the unit's node. */
struct OtherProgram
{
    explicit OtherProgram (const juce::File& node) : fd (::open (node.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC)) {}
    ~OtherProgram()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool take() const { return fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0; }

    const int fd;
};

bool makeNode (const juce::File& node, mode_t mode)
{
    const auto fd = ::open (node.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);

    if (fd < 0)
        return false;

    ::fchmod (fd, mode);
    ::close (fd);
    return true;
}

/** What another program, run by an ordinary user, gets when it asks for the unit at this path. */
std::optional<Outcome> askAsAnotherProgram (const juce::File& node)
{
    const auto result = runAsOrdinaryUser ([&node]
                                           {
                                               auto outcome = Outcome::missing;
                                               auto lock = kx7::UnitLock::acquire (node.getFullPathName(), outcome);
                                               return (int) outcome; });

    return result.has_value() ? std::optional<Outcome> ((Outcome) *result) : std::nullopt;
}

// What another local user can do to take a unit beside its holder, or to keep a program from it
// without saying so. The unit's folder is world-writable and sticky, like a shared lock folder.
TEST (UnitLock, NoOtherUserGetsAroundIt)
{
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& node, std::unique_ptr<OtherProgram>& holder)> prepare;
        Outcome expected;
    };

    const Case cases[] = {
        { "free",
          [] (const juce::File& node, auto&)
          { return makeNode (node, 0666); },
          Outcome::acquired },
        { "held by another program",
          [] (const juce::File& node, auto& holder)
          { return makeNode (node, 0666) && (holder = std::make_unique<OtherProgram> (node))->take(); },
          Outcome::heldByAnotherProgram },
        { "removed while another program holds it",
          [] (const juce::File& node, auto& holder)
          {
              return makeNode (node, 0666) && (holder = std::make_unique<OtherProgram> (node))->take() && node.deleteFile();
          },
          Outcome::missing },
        { "a symbolic link in its place",
          [] (const juce::File& node, auto&)
          {
              const auto target = node.getSiblingFile ("elsewhere");
              return makeNode (target, 0666) && ::symlink (target.getFullPathName().toRawUTF8(), node.getFullPathName().toRawUTF8()) == 0;
          },
          Outcome::unusable },
        { "another user's file with mode 0600",
          [] (const juce::File& node, auto&)
          {
              // Not root, the test's own file without permissions stands in for it.
              return makeNode (node, geteuid() == 0 ? 0600 : 0000);
          },
          Outcome::unusable },
        { "a folder in its place",
          [] (const juce::File& node, auto&)
          { return node.createDirectory().wasOk(); },
          Outcome::unusable },
        { "its folder missing",
          [] (const juce::File&, auto&)
          { return true; },
          Outcome::missing },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch ("kx7-lock");
        ASSERT_EQ (::chmod (scratch.folder.getFullPathName().toRawUTF8(), 01777), 0);
        const auto node = juce::String (c.what) == "its folder missing" ? scratch.folder.getChildFile ("gone/hidraw0")
                                                                        : scratch.folder.getChildFile ("hidraw0");
        std::unique_ptr<OtherProgram> holder;
        ASSERT_TRUE (c.prepare (node, holder));
        const auto wasThere = node.exists() || node.isSymbolicLink();

        const auto outcome = askAsAnotherProgram (node);
        ASSERT_TRUE (outcome.has_value()) << "could not act as an ordinary user";
        EXPECT_EQ ((int) *outcome, (int) c.expected);

        // A unit that is there but cannot be used is someone else's, and the user is told so.
        if (c.expected == Outcome::unusable || c.expected == Outcome::heldByAnotherProgram)
        {
            EXPECT_TRUE (kx7::UnitLock::describe (*outcome).containsIgnoreCase ("another")) << kx7::UnitLock::describe (*outcome);
        }

        // The lock makes nothing: not a node in the unit's place, not a folder for it.
        EXPECT_EQ (node.exists() || node.isSymbolicLink(), wasThere);
        EXPECT_TRUE (node.getParentDirectory().isDirectory() || ! wasThere);
    }
}

// Inside one process the second link is told apart; the lock is the system's all the same, and
// goes with its holder.
TEST (UnitLock, OneHolderAtATimeInThisProcessAndBeyond)
{
    ScratchFolder scratch ("kx7-lock");
    const auto node = scratch.folder.getChildFile ("hidraw0");
    ASSERT_TRUE (makeNode (node, 0666));

    auto outcome = Outcome::missing;
    auto first = kx7::UnitLock::acquire (node.getFullPathName(), outcome);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (outcome, Outcome::acquired);

    EXPECT_EQ (kx7::UnitLock::acquire (node.getFullPathName(), outcome), nullptr);
    EXPECT_EQ (outcome, Outcome::heldByAnotherInstance);
    EXPECT_EQ (kx7::UnitLock::describe (outcome), "Already controlled by another instance in this program");
    EXPECT_FALSE (OtherProgram (node).take()) << "another program could take a unit this one holds";

    first = nullptr;
    EXPECT_TRUE (OtherProgram (node).take()) << "the lock outlived its holder";
    EXPECT_NE (kx7::UnitLock::acquire (node.getFullPathName(), outcome), nullptr);
}
} // namespace
