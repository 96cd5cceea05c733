/*
    The lock between programs as Windows keeps it: one holder per unit path, told apart
    inside this process, let go from any thread, and freed when the program holding it ends,
    also when it is killed. The other program is kx7_unit_lock_holder, beside this one.
*/

#include "device/UnitLock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using Outcome = kx7::UnitLock::Outcome;

namespace
{
struct Attempt
{
    std::unique_ptr<kx7::UnitLock> lock;
    Outcome outcome = Outcome::missing;
};

Attempt take (const juce::String& unitPath)
{
    Attempt attempt;
    attempt.lock = kx7::UnitLock::acquire (unitPath, attempt.outcome);
    return attempt;
}

class UnitLockWindows : public ::testing::Test
{
protected:
    /** The holder program's first line, once it has printed one. */
    juce::String startHolder (juce::ChildProcess& holder, const juce::String& unitPath)
    {
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                 .getSiblingFile ("kx7_unit_lock_holder.exe");

        if (! holder.start (juce::StringArray { program.getFullPathName(), unitPath }))
            return "not started";

        // A byte at a time: on Windows the framework's read returns only once the buffer is
        // full or the program has ended, and the holder prints one line and then waits.
        std::string line;
        char byte = 0;

        while (line.find ('\n') == std::string::npos && holder.readProcessOutput (&byte, 1) == 1)
            line += byte;

        return juce::String (line).trim();
    }

    /** A unit's path on a bus of this test's own: the path is the lock's name, and nothing is made
        there. */
    juce::String unit (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("kx7-lock-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
};
} // namespace

TEST_F (UnitLockWindows, OneHolderPerUnitPath)
{
    auto first = take (unit ("A1"));
    ASSERT_NE (first.lock, nullptr);
    EXPECT_EQ (first.outcome, Outcome::acquired);

    struct Case
    {
        juce::String unitPath;
        Outcome expected;
    };

    // Windows' paths are case-blind: the same path in other letters is the same unit, which the
    // system's object names; only the very path is known to this process as its own.
    const Case cases[] = {
        { unit ("A1"), Outcome::heldByAnotherInstance },
        { unit ("A1").toUpperCase(), Outcome::heldByAnotherProgram },
        { unit ("A1 "), Outcome::acquired },
        { folder.getSiblingFile (folder.getFileName() + "-other-bus").getChildFile ("A1").getFullPathName(), Outcome::acquired },
        { juce::String::repeatedString ("x", 4000), Outcome::acquired },
        { {}, Outcome::missing },
    };

    for (auto& c : cases)
    {
        const auto attempt = take (c.unitPath);
        EXPECT_EQ (attempt.outcome, c.expected) << c.unitPath;
        EXPECT_EQ (attempt.lock != nullptr, c.expected == Outcome::acquired);
    }
}

TEST_F (UnitLockWindows, ALockLetGoOnAnotherThreadIsFreeAtOnce)
{
    auto first = take (unit ("A1"));
    ASSERT_NE (first.lock, nullptr);

    std::thread ([&first]
                 { first.lock.reset(); })
        .join();

    EXPECT_EQ (take (unit ("A1")).outcome, Outcome::acquired);
}

TEST_F (UnitLockWindows, AnotherProgramHoldsTheUnitUntilItEnds)
{
    juce::ChildProcess holder;
    ASSERT_EQ (startHolder (holder, unit ("A1")), "held");

    const auto refused = take (unit ("A1"));
    EXPECT_EQ (refused.lock, nullptr);
    EXPECT_EQ (refused.outcome, Outcome::heldByAnotherProgram);
    EXPECT_EQ (kx7::UnitLock::describe (refused.outcome), "Controlled by another program");
    EXPECT_EQ (take (unit ("B2")).outcome, Outcome::acquired) << "another unit stays free";

    // Killed, not closed: Windows lets go of what a dead program held.
    ASSERT_TRUE (holder.kill());
    ASSERT_TRUE (holder.waitForProcessToFinish (10000));
    EXPECT_EQ (take (unit ("A1")).outcome, Outcome::acquired);
}

TEST_F (UnitLockWindows, AnotherProgramIsRefusedWhileThisOneHoldsTheUnit)
{
    auto mine = take (unit ("A1"));
    ASSERT_NE (mine.lock, nullptr);

    juce::ChildProcess holder;
    EXPECT_EQ (startHolder (holder, unit ("A1")), "Controlled by another program");
    ASSERT_TRUE (holder.waitForProcessToFinish (10000));
    EXPECT_EQ (holder.getExitCode(), 1u);
}
