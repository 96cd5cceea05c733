#include "DeviceFixture.h"

#include <cmath>
#include <optional>

namespace
{
using ControlThread = DeviceFixture;

TEST_F (ControlThread, QueuedMessagesGoOutAsThreeByteReports)
{
    openUnit();

    const struct
    {
        QueueMessage message;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { { 20, 40.0f, 0 }, { 0x02, 0x14, 0x28 } },
        { { 3, 12.9f, 0 }, { 0x02, 0x03, 0x0c } },
        { { 256 + 5, 256.0f + 7.0f, 0 }, { 0x02, 0x05, 0x07 } },
        { { 38, 1.0f, 0 }, { 0x02, 0x26, 0x01 } },
        { { 1, -0.9f, 0 }, { 0x02, 0x01, 0x00 } },
        { { 2, std::nanf (""), 0 }, { 0x02, 0x02, 0x00 } },
    };

    for (const auto& c : cases)
        hid().enqueue (c.message);

    ASSERT_TRUE (pumpUntil ([&]
                            { return log().size() >= std::size (cases); }));
    const auto entries = log();

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (entries[i].bytes, cases[i].bytes) << "message " << i;
}

TEST_F (ControlThread, AHoldDelaysOnlyTheNextMessage)
{
    openUnit();
    hid().enqueue ({ 0, 1.0f, 22 });
    hid().enqueue ({ 1, 2.0f, 0 });
    hid().enqueue ({ 2, 3.0f, 0 });
    ASSERT_TRUE (waitForReceived (3));

    const auto entries = log();
    EXPECT_GE (entries[1].timeUs - entries[0].timeUs, 22000);
    EXPECT_GE (entries[2].timeUs, entries[1].timeUs);
}

TEST_F (ControlThread, MessagesWhileClosedAreDroppedAndQueuedOnesSurviveAReopen)
{
    hid().enqueue ({ 5, 5.0f, 0 });
    EXPECT_EQ (hid().getQueueSize(), 0u);

    openUnit();
    // A long hold keeps the later messages queued while the unit is closed.
    hid().enqueue ({ 1, 1.0f, 300 });
    hid().enqueue ({ 2, 2.0f, 0 });
    hid().enqueue ({ 3, 3.0f, 0 });
    ASSERT_TRUE (waitForReceived (1));
    hid().closeDevice();

    hid().enqueue ({ 9, 9.0f, 0 });
    EXPECT_EQ (received().size(), 1u);

    // Written while closed they would be lost; dropped late, the 9 would show before the marker.
    openUnit();
    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { 1, 1 }, { 2, 2 }, { 3, 3 } }));
}

TEST_F (ControlThread, MessagesQueuedForOneUnitNeverReachTheUnitChosenAfterIt)
{
    bus.plug ("C3D4");
    openUnit();

    // The long hold keeps 2 and 3 queued for A1B2 when C3D4 is chosen.
    hid().enqueue ({ 1, 1.0f, 300 });
    hid().enqueue ({ 2, 2.0f, 0 });
    hid().enqueue ({ 3, 3.0f, 0 });
    ASSERT_TRUE (waitForReceived (1));
    hid().openDevice ("Quorlan_KX7 C3D4");
    ASSERT_TRUE (hid().isOpen());

    hid().enqueue ({ 4, 4.0f, 0 });
    EXPECT_EQ (settle ("C3D4"), (std::vector<std::pair<int, int>> { { 4, 4 } }));
    EXPECT_EQ (received ("A1B2"), (std::vector<std::pair<int, int>> { { 1, 1 } }));
}

TEST_F (ControlThread, ChoosingAUnitNeverWaitsForTheControlThreadAndTheLastChoiceWins)
{
    bus.plug ("C3D4");
    bus.plug ("E5F6");
    openUnit();
    hid().refreshDeviceList();

    // The control thread is busy with a long hold, as it would be with a unit that stopped
    // answering. The choices return at once; the thread carries out only the last.
    hid().enqueue ({ 1, 1.0f, 700 });
    ASSERT_TRUE (waitForReceived (1));
    hid().requestOpen ("Quorlan_KX7 C3D4");
    hid().requestOpen ("Quorlan_KX7 E5F6");
    hid().enqueue ({ 2, 2.0f, 0 });
    EXPECT_EQ (received ("A1B2"), (std::vector<std::pair<int, int>> { { 1, 1 } })) << "a choice waited for the control thread";

    // Queued right after the choice, the message waits for the unit being opened.
    EXPECT_EQ (settle ("E5F6"), (std::vector<std::pair<int, int>> { { 2, 2 } }));
    EXPECT_TRUE (received ("C3D4").empty());
    EXPECT_EQ (received ("A1B2"), (std::vector<std::pair<int, int>> { { 1, 1 } }));

    // None closes it without waiting either; what is sent after that goes nowhere.
    hid().requestClose();
    hid().enqueue ({ 5, 5.0f, 0 });
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }));
    EXPECT_EQ (received ("E5F6"), (std::vector<std::pair<int, int>> { { 2, 2 }, { 99, 99 } }));
}

TEST_F (ControlThread, AnOpenOrCloseDecidedBeforeTheUserChoseAgainIsNotCarriedOut)
{
    bus.plug ("C3D4");
    openUnit();
    const auto decidedUnder = hid().currentSelection();

    // The user picks C3D4 after the detection thread decided to act on A1B2.
    hid().openDevice ("Quorlan_KX7 C3D4");
    EXPECT_FALSE (hid().openDevice ("Quorlan_KX7 A1B2", decidedUnder));
    EXPECT_FALSE (hid().closeDevice (decidedUnder));
    ASSERT_TRUE (hid().isOpen());

    hid().enqueue ({ 7, 7.0f, 0 });
    EXPECT_EQ (settle ("C3D4"), (std::vector<std::pair<int, int>> { { 7, 7 } }));
    EXPECT_TRUE (received ("A1B2").empty());

    // Decided under the current choice, it goes ahead.
    EXPECT_TRUE (hid().closeDevice (hid().currentSelection()));
    EXPECT_FALSE (hid().isOpen());
}

TEST_F (ControlThread, AChangeOnTheUnitMovesTheParameterOnlyWhileReading)
{
    openUnit();
    bus.turn ("A1B2", 3, 30);
    settle();
    EXPECT_EQ (value ("gain_lo_left"), 0.0f);

    hid().setReadEnabled (true);
    bus.turn ("A1B2", 3, 31);
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 5.5f; }));

    // The change made while reading was off waited in the unit's report queue and came first.
    const auto changes = hid().getRecentChanges();
    ASSERT_FALSE (changes.empty());
    EXPECT_EQ (changes.back().parameterId, "gain_lo_left");
    EXPECT_EQ (changes.back().parameterValue, 5.5f);

    // The resulting change is not sent back, exactly once.
    hid().sendParameter ("gain_lo_left", 5.5f, 0);
    EXPECT_EQ (hid().getQueueSize(), 0u);
    hid().sendParameter ("gain_lo_left", 5.5f, 0);
    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { 3, 31 } }));
}

TEST_F (ControlThread, ReportsOutsideTheTablesAreDroppedWithoutTouchingTheTree)
{
    openUnit();
    hid().setReadEnabled (true);

    const std::vector<std::vector<uint8_t>> badReports = {
        { 0x03, 37, 10 },
        { 0x03, 255, 10 },
        { 0x03, 0, 41 },
        { 0x03, 17, 255 },
        { 0x03, 4 },
        { 0x03 },
        { 0x01, 0, 0, 0 },
    };

    const auto before = tree().copyState().toXmlString();

    for (const auto& report : badReports)
        bus.inject ("A1B2", report);

    // A good report after them shows that they have all been read.
    bus.inject ("A1B2", { 0x05, 0x03, 0x14 + 1 });
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 0.5f; }));

    setValue ("gain_lo_left", 0.0f);
    hid().consumeEcho ("gain_lo_left", 0.5f);
    EXPECT_EQ (tree().copyState().toXmlString(), before);
    EXPECT_TRUE (hid().getRecentChanges().empty());
}

TEST_F (ControlThread, AReportCarryingTheCurrentValueRecordsNothing)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.inject ("A1B2", { 0x05, 0x03, 20 });
    bus.inject ("A1B2", { 0x05, 0x04, 21 });
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_mid_left") == 0.5f; }));

    const auto changes = hid().getRecentChanges();
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].parameterId, "gain_mid_left");
}

TEST_F (ControlThread, TheRecordOfChangesIsClearedPast100)
{
    openUnit();
    hid().setReadEnabled (true);

    for (int i = 0; i < 101; ++i)
    {
        bus.inject ("A1B2", { 0x05, 3, (uint8_t) (i % 2 == 0 ? 10 : 30) });
        ASSERT_TRUE (pumpUntil ([&]
                                { return hid().getRecentChanges().size() == (size_t) i + 1; }))
            << i;
    }

    bus.inject ("A1B2", { 0x05, 4, 1 });
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_mid_left") == -9.5f; }));

    const auto changes = hid().getRecentChanges();
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].parameterId, "gain_mid_left");
}

TEST_F (ControlThread, EchoesExpireAfter2000Milliseconds)
{
    juce::int64 now = 1'000'000;
    hid().clock = [&now]
    { return now; };

    openUnit();
    hid().setReadEnabled (true);
    bus.turn ("A1B2", 5, 0);
    bus.turn ("A1B2", 6, 0);
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().getRecentChanges().size() == 2; }));

    now += 2000;
    EXPECT_TRUE (hid().consumeEcho ("gain_hi_left", -10.0f));

    now += 1;
    EXPECT_FALSE (hid().consumeEcho ("gain_input_left", -20.0f));
    EXPECT_TRUE (hid().getRecentChanges().empty());
}

TEST_F (ControlThread, EchoMatchesNeedTheSameIdAndValueAndAreUsedOnce)
{
    openUnit();
    hid().setReadEnabled (true);

    for (int step : { 30, 10, 30 })
    {
        bus.turn ("A1B2", 3, step);
        ASSERT_TRUE (pumpUntil ([&]
                                { return value ("gain_lo_left") == (float) step * 0.5f - 10.0f; }));
    }

    EXPECT_FALSE (hid().consumeEcho ("GAIN_LO_LEFT", 5.0f));
    EXPECT_FALSE (hid().consumeEcho ("gain_lo_left", 5.0001f));
    EXPECT_FALSE (hid().consumeEcho ("gain_lo_left", std::nanf ("")));
    EXPECT_TRUE (hid().consumeEcho ("gain_lo_left", 5.0f));
    EXPECT_TRUE (hid().consumeEcho ("gain_lo_left", 5.0f));
    EXPECT_FALSE (hid().consumeEcho ("gain_lo_left", 5.0f));
}

TEST_F (ControlThread, SendingIsGatedButAMatchingEchoIsStillConsumed)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.turn ("A1B2", 35, 40);
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("stereo_button") == 1.0f; }));

    hid().sendEnabled = false;
    hid().sendParameter ("stereo_button", 1.0f, 0);
    hid().sendParameter ("gain_lo_left", 3.0f, 0);
    hid().sendEnabled = true;
    hid().sendParameter ("stereo_button", 1.0f, 0);
    hid().sendParameter ("hi_cut_right", 26500.0f, 22);

    ASSERT_TRUE (waitForReceived (2));
    EXPECT_EQ (received(), (std::vector<std::pair<int, int>> { { 35, 40 }, { 26, 34 } }));
}

TEST_F (ControlThread, StateRequest)
{
    EXPECT_TRUE (hid().requestState().empty());
    EXPECT_TRUE (log().empty());

    bus.turn ("A1B2", 7, 33);
    openUnit();
    auto expected = bus.state ("A1B2")->steps;

    const auto snapshot = hid().requestState();
    ASSERT_EQ (snapshot.size(), 37u);
    EXPECT_TRUE (std::equal (snapshot.begin(), snapshot.end(), expected.begin()));
    EXPECT_EQ (log().back().bytes, (std::vector<uint8_t> { 0x02, 0xff, 0xff }));

    bus.setStateLatency ("A1B2", 60);
    EXPECT_TRUE (hid().requestState().empty());
}

TEST_F (ControlThread, StateRequestWhileReadingGetsTheAnswerNotTheLoop)
{
    openUnit();
    hid().setReadEnabled (true);

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (hid().requestState().size(), 37u) << "request " << i;
}

struct AsyncStateRequest : DeviceFixture
{
    /** Asks for the state without blocking and runs the message loop until the answer is in. */
    std::optional<std::vector<juce::uint8>> ask (int deadlineMs = HidControlThread::stateReplyDeadlineMs)
    {
        std::optional<std::vector<juce::uint8>> reply;
        hid().requestStateAsync ([&reply] (const std::vector<juce::uint8>& steps)
                                 { reply = steps; },
                                 deadlineMs);

        // The call itself never waits for the unit: the answer comes later, on the message loop.
        EXPECT_FALSE (reply.has_value());
        pumpUntil ([&]
                   { return reply.has_value(); },
                   5000);
        return reply;
    }
};

TEST_F (AsyncStateRequest, AnswersOnTimeLateOrNotAtAll)
{
    EXPECT_EQ (ask(), std::vector<juce::uint8>()) << "no unit open";

    bus.turn ("A1B2", 7, 33);
    openUnit();
    const auto expected = bus.state ("A1B2")->steps;

    const struct
    {
        int latencyMs;
        bool answered;
    } cases[] = { { 1, true }, { 60, true }, { 200, true }, { -1, false } };

    for (const auto& c : cases)
    {
        bus.setStateLatency ("A1B2", c.latencyMs);
        const auto reply = ask();
        ASSERT_TRUE (reply.has_value()) << c.latencyMs;

        if (c.answered)
        {
            ASSERT_EQ (reply->size(), 37u) << c.latencyMs;
            EXPECT_TRUE (std::equal (reply->begin(), reply->end(), expected.begin())) << c.latencyMs;
        }
        else
        {
            EXPECT_TRUE (reply->empty());
        }
    }

    EXPECT_TRUE (hid().isOpen());
}

TEST_F (AsyncStateRequest, ChangesQueuedBeforeTheAnswerAreTakenInAsTheLoopWould)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.setStateLatency ("A1B2", 40);
    bus.inject ("A1B2", { 0x05, 3, 30 });

    const auto reply = ask();
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->size(), 37u);
    EXPECT_EQ (value ("gain_lo_left"), 5.0f);

    // And reading goes on afterwards.
    bus.turn ("A1B2", 4, 40);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_mid_left") == 10.0f; }));
}

TEST_F (AsyncStateRequest, AUnitClosedWhileAskedGivesNoAnswer)
{
    openUnit();
    bus.setStateLatency ("A1B2", -1);

    std::optional<std::vector<juce::uint8>> reply;
    hid().requestStateAsync ([&reply] (const std::vector<juce::uint8>& steps)
                             { reply = steps; },
                             10000);
    hid().closeDevice();

    ASSERT_TRUE (pumpUntil ([&]
                            { return reply.has_value(); },
                            5000));
    EXPECT_TRUE (reply->empty());
}

TEST_F (ControlThread, AFailingUnitNeitherStopsTheLoopNorLosesLaterMessages)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.failReads ("A1B2", 3);
    bus.failWrites ("A1B2", 1);

    hid().enqueue ({ 1, 1.0f, 0 });
    hid().enqueue ({ 2, 2.0f, 0 });
    ASSERT_TRUE (waitForReceived (1));
    bus.turn ("A1B2", 3, 40);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 10.0f; }));
}

TEST_F (ControlThread, DestroyingTheProcessorWhileChangesPourInDoesNotHang)
{
    openUnit();
    hid().setReadEnabled (true);

    for (int i = 0; i < 60; ++i)
        bus.turn ("A1B2", i % 17, i % 41);

    pumpFor (5);

    // The message thread is not dispatching now, as in a destructor: the thread must give up
    // its wait for the message-manager lock and leave by itself.
    hid().signalThreadShouldExit();
    EXPECT_TRUE (hid().waitForThreadToExit (10000));
    processor = nullptr;
}
} // namespace
