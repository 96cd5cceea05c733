/*
 * Runs a CommandSession inside the test process and checks how it lists, opens and reads units.
 * Its calls pass through RefusingBackend, which turns away chosen paths, to SimHidBackend and the
 * simulated bus. Tests change the bus directly and look at the session's answers, or check the bus
 * after the session has acted. The fixture starts with two units plugged in: A1B2 can be opened
 * and C3D4 is refused.
 */
#include "cli/CommandSession.h"

#include "support/SimHidBackend.h"

#include <gtest/gtest.h>

namespace
{
/** Simulated units, some of which this user may not open, as without the udev rule. */
class RefusingBackend final : public HidBackend
{
public:
    explicit RefusingBackend (kx7sim::SimBus& bus) : units (bus) {}

    int init() override { return units.init(); }
    std::vector<HidDeviceInfo> enumerate (juce::uint16 v, juce::uint16 p) override { return units.enumerate (v, p); }

    HidHandle* openPath (const juce::String& path) override
    {
        // Remembers the outcome of the latest attempt alone, so openError must be asked before
        // another path is tried.
        refused = refusedPaths.contains (path);
        return refused ? nullptr : units.openPath (path);
    }

    void close (HidHandle* h) override { units.close (h); }
    int write (HidHandle* h, const juce::uint8* d, size_t n) override { return units.write (h, d, n); }
    int readTimeout (HidHandle* h, juce::uint8* d, size_t n, int ms) override { return units.readTimeout (h, d, n, ms); }
    juce::String openError() override { return refused ? juce::String ("Permission denied") : units.openError(); }

    juce::StringArray refusedPaths;
    // Public so that a test can add entries to the list of units directly.
    SimHidBackend units;

private:
    bool refused = false;
};

struct Session : testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (bus.plug ("A1B2").ok);
        ASSERT_TRUE (bus.plug ("C3D4").ok);
        // The bus gives out the path when the unit is plugged in, so it can be looked up only
        // afterwards.
        backend.refusedPaths.add (juce::String (bus.state ("C3D4")->path));
    }

    // Lists the units afresh on each call and returns a blank entry if none has this serial
    // number.
    DeviceEntry unit (const juce::String& serial)
    {
        for (const auto& entry : session.attachedUnits())
            if (entry.serialNumber == serial)
                return entry;

        return {};
    }

    // Declared in the order they depend on each other: the backend is built from the bus and the
    // session from the backend. Destruction runs the other way round.
    kx7sim::SimBus bus;
    RefusingBackend backend { bus };
    kx7ctl::CommandSession session { backend };
};

TEST_F (Session, AUnitThisUserMayNotOpenIsListedWithTheSystemsReason)
{
    // An empty reason means that the unit can be opened.
    EXPECT_EQ (session.reasonUnitCannotOpen (unit ("A1B2")), "");
    EXPECT_EQ (session.reasonUnitCannotOpen (unit ("C3D4")), "Permission denied");

    // Looking leaves nothing open.
    EXPECT_FALSE (session.getSession().isUnitOpen());
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 0);
}

TEST_F (Session, OpeningSaysWhyAndWhereTheFixIs)
{
    const auto refused = session.open ("C3D4", true);
    EXPECT_EQ (refused.exitCode, kx7ctl::Outcome::deviceOrFileProblem);
    EXPECT_TRUE (refused.message.contains ("cannot open unit C3D4: Permission denied")) << refused.message;
    EXPECT_TRUE (refused.message.contains ("udev")) << refused.message;
    EXPECT_FALSE (session.getSession().isUnitOpen());

    // The false flag goes with an empty serial number: no unit was named. With two attached, that
    // is a usage error which lists both.
    const auto ambiguous = session.open ({}, false);
    EXPECT_EQ (ambiguous.exitCode, kx7ctl::Outcome::usageError);
    EXPECT_TRUE (ambiguous.message.contains ("A1B2, C3D4")) << ambiguous.message;

    ASSERT_TRUE (session.open ("A1B2", true).ok());
    EXPECT_TRUE (session.getSession().isUnitOpen());
    EXPECT_EQ (session.getSerialNumber(), "A1B2");
    EXPECT_TRUE (session.unitIsAttached());

    // The session still has the unit open here; whether it is attached must follow the bus, not
    // the open handle.
    ASSERT_TRUE (bus.unplug ("A1B2").ok);
    EXPECT_FALSE (session.unitIsAttached());
}

TEST_F (Session, TwoUnitsWithOneSerialNumberAreNotGuessedBetween)
{
    // Two units that left the factory with one serial number, at two paths.
    backend.units.extraEntries.push_back ({ "/dev/hidraw-sim9", 0x2f47, 0x0701, "Tolvermar Audio", "Quorlan_KX7", "A1B2" });

    // A serial number was given, yet it fits two paths, so the session opens neither. This counts
    // as a device problem, since the user has already named the unit as exactly as the option
    // allows.
    const auto outcome = session.open ("A1B2", true);
    EXPECT_EQ (outcome.exitCode, kx7ctl::Outcome::deviceOrFileProblem);
    EXPECT_TRUE (outcome.message.contains ("cannot tell")) << outcome.message;
    EXPECT_FALSE (session.getSession().isUnitOpen());
}

TEST_F (Session, ASlowUnitsStateIsStillTaken)
{
    // Index 3 runs from -10 dB in half-dB steps, so step 30 is 30 * 0.5 - 10 = 5 dB. That is the
    // value the parameter tree must hold once the late answer has been taken.
    ASSERT_TRUE (bus.turn ("A1B2", 3, 30).ok);
    ASSERT_TRUE (bus.setStateLatency ("A1B2", 60).ok);
    ASSERT_TRUE (session.open ("A1B2", true).ok());

    ASSERT_TRUE (session.fetchState().ok());
    EXPECT_EQ (session.getLastState()[3], 30);
    EXPECT_EQ (session.getTree().getRawParameterValue ("gain_lo_left")->load(), 5.0f);
}
} // namespace
