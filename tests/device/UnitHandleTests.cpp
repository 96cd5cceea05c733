#include "device/UnitHandle.h"
#include "support/SimHidBackend.h"

#include <gtest/gtest.h>

namespace
{
struct UnitHandleTest : testing::Test
{
    kx7sim::SimBus bus;
    SimHidBackend backend { bus };

    void SetUp() override { bus.plug ("A1B2"); }

    juce::String pathOf (const juce::String& serial)
    {
        UnitHandle lister { backend };

        for (const auto& entry : lister.enumerateDevices())
            if (entry.serialNumber == serial)
                return entry.path;

        return {};
    }
};

// Two links' handles on one unit: the second is refused by the unit's lock, opens nothing, and
// says why; once the first lets go, the second opens it.
TEST_F (UnitHandleTest, TheUnitsLockDecidesWhichHandleOpensIt)
{
    const auto path = pathOf ("A1B2");
    ASSERT_TRUE (path.isNotEmpty());

    UnitHandle first { backend }, second { backend };
    const int firstHolder = 0, secondHolder = 0;

    ASSERT_TRUE (first.open (path, &firstHolder));
    EXPECT_TRUE (first.isOpen());
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 1);

    EXPECT_FALSE (second.open (path, &secondHolder));
    EXPECT_FALSE (second.isOpen());
    EXPECT_EQ (second.getOpenError(), kx7::UnitLock::describe (kx7::UnitLock::Outcome::heldByAnotherInstance));
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 1) << "the refused handle opened the unit all the same";
    EXPECT_FALSE (second.read (1).has_value()) << "a handle with no unit read";

    first.close();
    EXPECT_FALSE (first.isOpen());
    EXPECT_FALSE (first.write (wire::setValueReport (3, 5.0f))) << "a closed handle wrote";

    ASSERT_TRUE (second.open (path, &secondHolder));
    EXPECT_TRUE (second.getOpenError().isEmpty());
    EXPECT_TRUE (second.write (wire::setValueReport (3, 5.0f)));
}

// A unit that is gone is not opened, and its lock is not kept: the handle that failed holds
// nothing another could want.
TEST_F (UnitHandleTest, AFailedOpenKeepsNoLock)
{
    const auto path = pathOf ("A1B2");
    ASSERT_TRUE (bus.unplug ("A1B2").ok);

    UnitHandle gone { backend }, later { backend };
    const int goneHolder = 0, laterHolder = 0;
    EXPECT_FALSE (gone.open (path, &goneHolder));

    ASSERT_TRUE (bus.plug ("A1B2").ok);
    EXPECT_TRUE (later.open (pathOf ("A1B2"), &laterHolder)) << later.getOpenError();
}
} // namespace
