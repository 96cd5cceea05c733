#include "DeviceFixture.h"

#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"

#include <cmath>
#include <future>
#include <optional>
#include <thread>

namespace
{
using ControlThread = DeviceFixture;
using Sent = std::vector<std::pair<int, int>>;

TEST_F (ControlThread, MessagesGoOutAsThreeByteReports)
{
    openUnit();
    bus.clearLog ("A1B2");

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
    auto entries = log();

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (entries[i].bytes, cases[i].bytes) << "message " << i;

    // A single step set goes out the same way.
    bus.clearLog ("A1B2");
    hid().setStep (36, 40);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! log().empty(); }));
    EXPECT_EQ (log()[0].bytes, (std::vector<uint8_t> { 0x02, 0x24, 0x28 }));

    // Steps for indices that are no parameter are not taken.
    hid().setStep (37, 1);
    hid().setStep (-1, 1);
    EXPECT_EQ (settle(), (Sent { { 36, 40 } }));
}

TEST_F (ControlThread, AHoldDelaysOnlyTheNextMessage)
{
    openUnit();
    bus.clearLog ("A1B2");
    hid().enqueue ({ 0, 1.0f, 22 });
    hid().enqueue ({ 1, 2.0f, 0 });
    hid().enqueue ({ 2, 3.0f, 0 });
    ASSERT_TRUE (waitForReceived (3));

    const auto entries = log();
    EXPECT_GE (entries[1].timeUs - entries[0].timeUs, 22000);
    EXPECT_GE (entries[2].timeUs, entries[1].timeUs);
}

TEST_F (ControlThread, WithNoUnitEverythingIsDropped)
{
    hid().enqueue ({ 5, 5.0f, 0 });
    hid().setStep (6, 6);
    setValue ("gain_lo_left", 3.0f);
    EXPECT_EQ (hid().getQueueSize(), 0u);
    EXPECT_FALSE (hid().stepPending (6));
    EXPECT_FALSE (hid().stepPending (3));

    // Nothing of it shows up once a unit is opened.
    openUnit();
    EXPECT_TRUE (settle().empty());
}

TEST_F (ControlThread, TheProgramsOwnCloseAndOpenKeepTheQueue)
{
    openUnit();
    bus.clearLog ("A1B2");

    // A long hold keeps the later messages queued while the unit is closed, as when it is
    // unplugged or let go; a step set meanwhile waits with them.
    hid().enqueue ({ 1, 1.0f, 300 });
    hid().enqueue ({ 2, 2.0f, 0 });
    hid().enqueue ({ 39, 3.0f, 0 });
    ASSERT_TRUE (waitForReceived (1));
    setValue ("gain_lo_left", 5.0f); // index 3, step 30
    ASSERT_TRUE (hid().closeChosen (hid().currentSelection()));
    ASSERT_FALSE (hid().isOpen());
    EXPECT_GE (hid().getQueueSize(), 3u);

    // Written while closed they would be lost; sent while closed, a message is dropped.
    hid().enqueue ({ 9, 9.0f, 0 });
    EXPECT_EQ (received(), (Sent { { 1, 1 } }));

    const auto before = fetches;
    ASSERT_TRUE (hid().openChosen (hid().currentSelection()));
    ASSERT_TRUE (hid().isOpen());
    ASSERT_TRUE (waitForFetch (before));

    auto sent = settle();
    ASSERT_EQ (sent.size(), 4u);
    EXPECT_EQ (sent[0], std::make_pair (1, 1));
    // The single step goes before the next queued message.
    EXPECT_EQ (Sent (sent.begin() + 1, sent.end()), (Sent { { 3, 30 }, { 2, 2 }, { 39, 3 } }));
    EXPECT_EQ (value ("gain_lo_left"), 5.0f);
}

TEST_F (ControlThread, MessagesQueuedForOneUnitNeverReachTheUnitChosenAfterItNorItLater)
{
    bus.plug ("C3D4");
    openUnit();
    bus.clearLog ("A1B2");

    // The long hold keeps 2 and 39 queued and gain_lo_left set for A1B2 when C3D4 is chosen.
    hid().enqueue ({ 1, 1.0f, 300 });
    hid().enqueue ({ 2, 2.0f, 0 });
    hid().enqueue ({ 39, 3.0f, 0 });
    ASSERT_TRUE (waitForReceived (1));
    setValue ("gain_lo_left", 5.0f);
    openUnit ("C3D4");
    EXPECT_FALSE (hid().stepPending (3));

    hid().enqueue ({ 4, 4.0f, 0 });
    EXPECT_EQ (settle ("C3D4"), (Sent { { 4, 4 } }));

    // And back to the first unit: what was meant for it then has gone for good.
    openUnit ("A1B2");
    EXPECT_EQ (settle ("A1B2"), (Sent { { 1, 1 } }));
}

TEST_F (ControlThread, ChoosingAUnitNeverWaitsForTheControlThreadAndTheLastChoiceWins)
{
    bus.plug ("C3D4");
    bus.plug ("E5F6");
    openUnit();
    bus.clearLog ("A1B2");

    // The control thread is busy with a long hold, as it would be with a unit that stopped
    // answering. The choices return at once; the thread carries out only the last.
    hid().enqueue ({ 1, 1.0f, 700 });
    ASSERT_TRUE (waitForReceived (1));
    hid().chooseUnit ("C3D4");
    hid().chooseUnit ("E5F6");
    EXPECT_EQ (hid().getChosenSerial(), "E5F6");
    EXPECT_TRUE (hid().isOpening());
    hid().enqueue ({ 2, 2.0f, 0 });
    hid().setStep (6, 7);
    EXPECT_EQ (received ("A1B2"), (Sent { { 1, 1 } })) << "a choice waited for the control thread";

    // Queued or set right after the choice, a change waits for the unit being opened.
    EXPECT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); }));
    auto sent = settle ("E5F6");
    std::sort (sent.begin(), sent.end());
    EXPECT_EQ (sent, (Sent { { 2, 2 }, { 6, 7 } }));
    EXPECT_TRUE (log ("C3D4").empty());
    EXPECT_EQ (bus.state ("C3D4")->openHandles, 0);
    EXPECT_EQ (received ("A1B2"), (Sent { { 1, 1 } }));

    // None closes it without waiting either; what is sent after that goes nowhere.
    bus.clearLog ("E5F6");
    hid().chooseNone();
    hid().enqueue ({ 5, 5.0f, 0 });
    hid().setStep (5, 5);
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }));
    hid().enqueue ({ 5, 5.0f, 0 });
    hid().setStep (6, 6);
    flushMessages();
    EXPECT_TRUE (log ("E5F6").empty());
    EXPECT_EQ (bus.state ("E5F6")->openHandles, 0);
}

TEST_F (ControlThread, AStepSetRightAfterChoosingAnotherUnitGoesToThatUnit)
{
    bus.plug ("C3D4");
    openUnit();
    bus.clearLog ("A1B2");

    // The control thread is in the middle of writing the set steps (held in the first) when the
    // user chooses another unit and sets another control straight after.
    gated.writes.shut();
    setValue ("gain_lo_left", 1.0f); // 3: 22
    ASSERT_TRUE (gated.writes.waitForCaller());
    hid().refreshDeviceList();
    hid().chooseUnit ("C3D4");
    setValue ("hi_cut_switch_left", 1.0f); // 16: 40
    setValue ("gain_mid_left", 1.0f);      // 4: 22
    gated.writes.open();

    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen() && bus.state ("C3D4")->openHandles == 1; }));
    auto sent = settle ("C3D4");
    std::sort (sent.begin(), sent.end());
    EXPECT_EQ (sent, (Sent { { 4, 22 }, { 16, 40 } })) << "set after the choice, not sent to the unit chosen";
    EXPECT_EQ (received ("A1B2"), (Sent { { 3, 22 } })) << "set after the choice, sent to the unit chosen before";
    EXPECT_FALSE (hid().stepPending (16));
}

TEST_F (ControlThread, AnOpenOrCloseDecidedBeforeTheUserChoseAgainIsNotCarriedOut)
{
    bus.plug ("C3D4");
    openUnit();
    const auto decidedUnder = hid().currentSelection();

    // The user picks C3D4 after the detection thread decided to act on A1B2.
    openUnit ("C3D4");
    EXPECT_FALSE (hid().openChosen (decidedUnder));
    EXPECT_FALSE (hid().closeChosen (decidedUnder));
    ASSERT_TRUE (hid().isOpen());
    EXPECT_EQ (bus.state ("C3D4")->openHandles, 1);

    bus.clearLog ("A1B2");
    hid().enqueue ({ 7, 7.0f, 0 });
    EXPECT_EQ (settle ("C3D4"), (Sent { { 7, 7 } }));
    EXPECT_TRUE (log ("A1B2").empty());

    // Decided under the current choice, it goes ahead.
    EXPECT_TRUE (hid().closeChosen (hid().currentSelection()));
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (hid().getChosenSerial(), "C3D4");
}

//==============================================================================
TEST_F (ControlThread, AChangeOnTheUnitMovesTheParameterOnlyWhileReadingAndIsNeverSentBack)
{
    openUnit();
    bus.turn ("A1B2", 3, 30);
    EXPECT_TRUE (settle().empty());
    EXPECT_EQ (value ("gain_lo_left"), 0.0f);

    hid().setReadEnabled (true);
    bus.turn ("A1B2", 3, 31);
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 5.5f; }));

    // The change made while reading was off waited in the unit's report queue and came first;
    // neither is sent back, however long afterwards (no time window decides it).
    EXPECT_TRUE (settle().empty());
    pumpFor (2100);
    EXPECT_TRUE (settle().empty());

    // Many changes in a row, alternating: each is taken in, none goes back.
    for (int i = 0; i < 101; ++i)
    {
        const auto step = i % 2 == 0 ? 10 : 30;
        bus.turn ("A1B2", 4, step);
        ASSERT_TRUE (pumpUntil ([&]
                                { return value ("gain_mid_left") == (float) step * 0.5f - 10.0f; }))
            << i;
    }

    EXPECT_TRUE (settle().empty());
    EXPECT_EQ (unitSteps(), parameterSteps());
}

TEST_F (ControlThread, TheUsersChangeRightAfterTheUnitsIsSentEvenToTheSameValue)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.turn ("A1B2", 3, 31);
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 5.5f; }));

    // Away and straight back to the value the unit reported: the last one is the user's, and sent.
    setValue ("gain_lo_left", 3.0f);
    setValue ("gain_lo_left", 5.5f);
    const auto sent = settle();
    ASSERT_FALSE (sent.empty());
    EXPECT_EQ (sent.back(), std::make_pair (3, 31));
    EXPECT_LE (sent.size(), 2u);
    EXPECT_EQ (bus.state ("A1B2")->steps[3], 31);

    // With reading off, a change on the unit is not taken in, and the user's own change to the
    // value the unit went to is sent all the same.
    hid().setReadEnabled (false);
    bus.turn ("A1B2", 4, 30);
    setValue ("gain_mid_left", 5.0f);
    EXPECT_EQ (settle().back(), std::make_pair (4, 30));
}

TEST_F (ControlThread, AChangeFromTheUnitForAnIndexWhoseUsersValueIsPendingIsNotApplied)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.clearLog ("A1B2");

    // The unit stops taking writes: the first change is held in its write, the next waits.
    gated.writes.shut();
    setValue ("gain_mid_left", 2.0f); // index 4, step 24
    ASSERT_TRUE (gated.writes.waitForCaller());
    setValue ("gain_lo_left", 3.0f); // index 3, step 26
    EXPECT_TRUE (hid().stepPending (3));

    // Meanwhile the unit reports its own knob, and another one after it.
    bus.turn ("A1B2", 3, 0);
    bus.turn ("A1B2", 5, 40);
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_hi_left") == 10.0f; }));
    EXPECT_EQ (value ("gain_lo_left"), 3.0f) << "the unit's report overtook the user's newer value";

    gated.writes.open();
    const auto sent = settle();
    EXPECT_EQ (sent, (Sent { { 4, 24 }, { 3, 26 } }));
    EXPECT_EQ (bus.state ("A1B2")->steps[3], 26);
    EXPECT_FALSE (hid().stepPending (3));

    // Once written, a report for it is applied again.
    bus.turn ("A1B2", 3, 40);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 10.0f; }));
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

    // A good report after them shows that they have all been read; another puts it back.
    bus.inject ("A1B2", { 0x05, 0x03, 0x14 + 1 });
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 0.5f; }));
    bus.inject ("A1B2", { 0x05, 0x03, 0x14 });
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 0.0f; }));

    EXPECT_EQ (tree().copyState().toXmlString(), before);
    EXPECT_TRUE (settle().empty());
    EXPECT_TRUE (hid().isOpen());
}

// Counts the gestures a host would record, per parameter.
struct GestureCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++gestures[index]; }

    std::map<int, int> changes, gestures;
};

TEST_F (ControlThread, AReportCarryingTheCurrentValueTellsTheHostNothing)
{
    openUnit();
    hid().setReadEnabled (true);
    GestureCounter host;
    tree().processor.addListener (&host);

    bus.inject ("A1B2", { 0x05, 0x03, 20 });
    bus.inject ("A1B2", { 0x05, 0x04, 21 });
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_mid_left") == 0.5f; }));
    tree().processor.removeListener (&host);

    // A change from the unit is a gesture, as a knob turned on screen; no change, no gesture.
    const auto lo = tree().getParameter ("gain_lo_left")->getParameterIndex();
    const auto mid = tree().getParameter ("gain_mid_left")->getParameterIndex();
    EXPECT_EQ (host.gestures[lo], 0);
    EXPECT_EQ (host.changes[lo], 0);
    EXPECT_EQ (host.gestures[mid], 1);
    EXPECT_EQ (host.changes[mid], 1);
}

//==============================================================================
TEST_F (ControlThread, ANewerValueSetDuringAWholeChannelSendOvertakesTheOlderOne)
{
    openUnit();
    bus.clearLog ("A1B2");

    // The left channel with values the unit does not hold, sent whole: 17 messages 22 ms apart.
    bridge().changeWithoutSending ([this]
                                   {
                                       // 3: 12 and 16: 40
                                       setValue ("gain_lo_left", -4.0f);
                                       setValue ("hi_cut_switch_left", 1.0f); });
    EXPECT_TRUE (settle().empty());
    bus.clearLog ("A1B2");
    bridge().sendChannel ("left");

    // Once the channel is under way, its last control is set anew, and the lo gain twice.
    ASSERT_TRUE (waitForReceived (1));
    setValue ("hi_cut_switch_left", 0.0f);
    setValue ("gain_lo_left", 6.0f);
    setValue ("gain_lo_left", 8.0f); // 3: 36
    ASSERT_TRUE (waitForReceived (17 + 1));
    const auto sent = settle();

    // Per index, nothing older than the last value set arrives after it.
    for (int index = 0; index < 17; ++index)
    {
        const auto steps = receivedFor (index);
        ASSERT_FALSE (steps.empty()) << index;
        EXPECT_EQ (steps.back(), bridge().currentStep (index)) << index;
        EXPECT_EQ (bus.state ("A1B2")->steps[(size_t) index], bridge().currentStep (index)) << index;
    }

    // The channel's own value for the last control was set over before it was written: it never went.
    EXPECT_EQ (receivedFor (16), (std::vector<int> (receivedFor (16).size(), 0)));
    const auto lo = receivedFor (3);
    EXPECT_EQ (std::find (lo.begin(), lo.end(), 36) - lo.begin(), (long) lo.size() - std::count (lo.begin(), lo.end(), 36))
        << "an older lo gain arrived after the newest";

    // The set steps went between the paced messages, not after all of them.
    const auto firstOf16 = std::find_if (sent.begin(), sent.end(), [] (auto& p)
                                         { return p.first == 16; });
    EXPECT_LT (firstOf16 - sent.begin(), (long) sent.size() - 1) << "the newer value waited for the whole channel";

    // The paced messages kept their holds: each index's last write, in index order.
    const auto entries = log();
    std::vector<int64_t> lastWrite (17, 0);

    for (const auto& e : entries)
        if (e.bytes.size() == 3 && e.bytes[1] < 17)
            lastWrite[e.bytes[1]] = e.timeUs;

    for (int index = 1; index < 17; ++index)
        EXPECT_GE (lastWrite[(size_t) index] - lastWrite[(size_t) index - 1], 22000) << index;
}

TEST_F (ControlThread, ChangesWithoutSendingStayHereUntilTheChannelIsSentFromTheParameters)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.clearLog ("A1B2");

    bridge().changeWithoutSending ([this]
                                   {
                                       setValue ("stereo_button", 1.0f);
                                       setValue ("gain_lo_right", 3.0f);
                                       setValue ("hi_cut_right", 26500.0f); });

    // Set on this thread outside the block, a change is sent as ever.
    setValue ("mid_side_button", 1.0f);
    EXPECT_EQ (settle(), (Sent { { 36, 40 } }));

    bus.clearLog ("A1B2");
    bridge().sendChannel ("right");
    ASSERT_TRUE (waitForReceived (17));
    const auto sent = settle();
    ASSERT_EQ (sent.size(), 17u);

    for (int k = 0; k < 17; ++k)
    {
        EXPECT_EQ (sent[(size_t) k].first, 17 + k);
        EXPECT_EQ (sent[(size_t) k].second, bridge().currentStep (17 + k)) << 17 + k;
    }

    EXPECT_EQ (bus.state ("A1B2")->steps[20], 26);
    EXPECT_EQ (bus.state ("A1B2")->steps[26], 34);

    const auto entries = log();

    for (size_t i = 1; i < 17; ++i)
        EXPECT_GE (entries[i].timeUs - entries[i - 1].timeUs, 22000) << i;
}

//==============================================================================
TEST_F (ControlThread, TheUsersCloseEndsWhatWasQueuedAndSetForAStuckUnit)
{
    openUnit();
    bus.clearLog ("A1B2");

    // The unit stops answering while IN is written; INS and a whole channel wait behind it.
    gated.writes.shut();
    setValue ("in_button_left", 1.0f); // 02 0A 28
    ASSERT_TRUE (gated.writes.waitForCaller());
    setValue ("ins_button_left", 1.0f); // 02 0B 28
    bridge().sendChannel ("left");

    // The user chooses None: at once, whatever the unit does.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    hid().chooseNone();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0) << "choosing waited for the stuck unit";
    EXPECT_EQ (hid().getQueueSize(), 0u);
    EXPECT_FALSE (hid().stepPending (11));

    // The unit answers again; INS is turned off while no unit is open (dropped), then the unit is chosen again.
    gated.writes.open();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }));
    setValue ("ins_button_left", 0.0f);
    openUnit();

    for (const auto& [index, step] : settle())
        EXPECT_TRUE (index == 10 && step == 40) << "the unit got " << index << " " << step << " meant for before the close";

    EXPECT_EQ (bus.state ("A1B2")->steps[11], 0);
    EXPECT_EQ (value ("ins_button_left"), 0.0f);

    // The panel and the unit agree on every control.
    EXPECT_EQ (unitSteps(), parameterSteps());
}

TEST_F (ControlThread, AStateAnswerKeepsWhatTheUserSetAfterAskingAndSendsNothingBack)
{
    openUnit();
    hid().setReadEnabled (true);

    // The unit's own setting, taken over by the answer.
    bus.turn ("A1B2", 4, 36);
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_mid_left") == 8.0f; }));
    bus.clearLog ("A1B2");

    // The unit answers after 400 ms; IN is clicked 250 ms after asking.
    bus.setStateLatency ("A1B2", 400);
    const auto before = fetches;
    bridge().fetchUnitState();
    pumpFor (250);
    setValue ("in_button_left", 1.0f);
    ASSERT_TRUE (waitForFetch (before));
    EXPECT_TRUE (lastFetchAnswered);

    EXPECT_EQ (value ("in_button_left"), 1.0f) << "the answer undid the click";
    EXPECT_EQ (value ("gain_mid_left"), 8.0f);
    EXPECT_EQ (settle(), (Sent { { 10, 40 } })) << "the answer was sent back";
    EXPECT_EQ (bus.state ("A1B2")->steps[10], 40);
    EXPECT_EQ (unitSteps(), parameterSteps());
}

TEST_F (ControlThread, AStateAnswerIsAppliedAsFromTheUnit)
{
    // The unit's own state differs from the parameters in three controls when it is opened.
    bus.turn ("A1B2", 0, 40);  // lo_left 420 Hz
    bus.turn ("A1B2", 24, 0);  // gain_output_right -20
    bus.turn ("A1B2", 36, 40); // mid_side_button on
    openUnit();
    EXPECT_TRUE (lastFetchAnswered);

    EXPECT_EQ (value ("lo_left"), 420.0f);
    EXPECT_EQ (value ("gain_output_right"), -20.0f);
    EXPECT_EQ (value ("mid_side_button"), 1.0f);
    EXPECT_EQ (unitSteps(), parameterSteps());
    EXPECT_TRUE (settle().empty()) << "the unit's state was sent back";

    // Anything but 37 steps changes nothing.
    const auto before = parameterSteps();
    HidControlThread::StateAnswer answer;

    for (int size : { 0, 2, 36, 38 })
    {
        answer.steps.assign ((size_t) size, 0);
        bridge().applyUnitState (answer);
    }

    // Steps past 40 leave their parameters as they are.
    answer.steps.assign (37, 41);
    bridge().applyUnitState (answer);
    EXPECT_EQ (parameterSteps(), before);
    EXPECT_TRUE (settle().empty());
}

//==============================================================================
struct StateRequest : DeviceFixture
{
};

TEST_F (StateRequest, AnswersOnTimeLateOrNotAtAll)
{
    // No unit: answered at once, with nothing, and nothing written.
    EXPECT_TRUE (askState().steps.empty()) << "no unit open";
    EXPECT_TRUE (log().empty());

    bus.turn ("A1B2", 7, 33);
    openUnit();
    const auto expected = bus.state ("A1B2")->steps;

    const struct
    {
        int latencyMs, deadlineMs;
        bool answered;
    } cases[] = { { 1, 500, true }, { 60, 500, true }, { 200, 500, true }, { -1, 500, false }, { 60, 30, false } };

    for (const auto& c : cases)
    {
        bus.setStateLatency ("A1B2", c.latencyMs);
        const auto answer = askState (c.deadlineMs);

        if (c.answered)
        {
            ASSERT_EQ (answer.steps.size(), 37u) << c.latencyMs;
            EXPECT_TRUE (std::equal (answer.steps.begin(), answer.steps.end(), expected.begin())) << c.latencyMs;
            EXPECT_EQ (answer.serial, "A1B2");
            EXPECT_EQ (log().back().bytes, (std::vector<uint8_t> { 0x02, 0xff, 0xff }));
        }
        else
        {
            EXPECT_TRUE (answer.steps.empty()) << c.latencyMs;
        }
    }

    EXPECT_TRUE (hid().isOpen());
}

// The unit's full-state report carries nothing that ties it to a request. With reading off, a late
// answer used to wait in the system's buffer once its request had been given up on, and was taken
// as the answer to the next request: an old snapshot, applied over what the user set in between.
TEST_F (StateRequest, ALateAnswerIsNotTakenForTheNextRequest)
{
    openUnit();

    // Asked with 30 ms to answer, the unit answers after 60 ms: too late, and into the buffer.
    bus.setStateLatency ("A1B2", 60);
    EXPECT_TRUE (askState (30).steps.empty());
    pumpFor (100);

    // The user turns a knob; then the unit is asked again, and this time does not answer at all.
    setValue ("gain_lo_left", 5.0f);
    settle();
    bus.setStateLatency ("A1B2", -1);
    const auto before = fetches;
    bridge().fetchUnitState();
    ASSERT_TRUE (waitForFetch (before));

    EXPECT_FALSE (lastFetchAnswered) << "the late answer to the earlier request was taken for this one";
    EXPECT_EQ (value ("gain_lo_left"), 5.0f) << "an old snapshot undid the user's change";
    EXPECT_EQ (unitSteps(), parameterSteps());
}

TEST_F (StateRequest, AskingNeverWaitsForTheUnit)
{
    openUnit();
    bus.setStateLatency ("A1B2", 300);

    std::atomic<bool> answered { false };
    const auto start = juce::Time::getMillisecondCounterHiRes();
    hid().requestState ([&] (const HidControlThread::StateAnswer&)
                        { answered = true; });
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 250.0);
    EXPECT_FALSE (answered.load());
    EXPECT_TRUE (pumpUntil ([&]
                            { return answered.load(); }));
}

TEST_F (StateRequest, WhileReadingTheAnswerIsNotTakenForAChange)
{
    openUnit();
    hid().setReadEnabled (true);

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (askState().steps.size(), 37u) << "request " << i;

    EXPECT_TRUE (settle().empty());
}

TEST_F (StateRequest, ChangesQueuedBeforeTheAnswerAreTakenInAsReadingWould)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.setStateLatency ("A1B2", 40);
    bus.inject ("A1B2", { 0x05, 3, 30 });

    const auto answer = askState();
    EXPECT_EQ (answer.steps.size(), 37u);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 5.0f; }));

    // And reading goes on afterwards.
    bus.turn ("A1B2", 4, 40);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_mid_left") == 10.0f; }));
}

TEST_F (StateRequest, AskedWithReadingOffTheChangesBeforeTheAnswerAreNotTakenIn)
{
    openUnit();
    bus.turn ("A1B2", 3, 30);
    const auto answer = askState();
    ASSERT_EQ (answer.steps.size(), 37u);
    EXPECT_EQ (answer.steps[3], 30);
    flushMessages();
    EXPECT_EQ (value ("gain_lo_left"), 0.0f);
}

TEST_F (StateRequest, AUnitClosedWhileAskedGivesNoAnswer)
{
    for (const bool byTheUser : { true, false })
    {
        openUnit();
        bus.setStateLatency ("A1B2", -1);

        auto reply = std::make_shared<std::atomic<int>> (-1);
        hid().requestState ([reply] (const HidControlThread::StateAnswer& a)
                            { *reply = (int) a.steps.size(); },
                            10000);
        pumpFor (20);

        if (byTheUser)
            hid().closeUnitAndWait();
        else
            hid().closeChosen (hid().currentSelection());

        EXPECT_TRUE (pumpUntil ([&]
                                { return reply->load() >= 0; },
                                5000))
            << byTheUser;
        EXPECT_EQ (reply->load(), 0) << byTheUser;
        bus.setStateLatency ("A1B2", 1);
    }
}

TEST_F (ControlThread, TheUnitsStereoModesAreAlwaysTakenAsOneMode)
{
    openUnit();
    const auto modes = [this]
    {
        return std::vector<float> { value ("dual_mono_button"), value ("stereo_button"), value ("mid_side_button") };
    };

    // A state naming several modes, or none, is one mode: the first one on, dual mono if none.
    const struct
    {
        int dualMono, stereo, midSide;
        std::vector<float> taken;
    } states[] = {
        { 0, 0, 0, { 1, 0, 0 } },
        { 40, 0, 0, { 1, 0, 0 } },
        { 0, 40, 0, { 0, 1, 0 } },
        { 0, 0, 40, { 0, 0, 1 } },
        { 0, 40, 40, { 0, 1, 0 } },
        { 40, 40, 40, { 1, 0, 0 } },
        { 0, 1, 0, { 0, 1, 0 } },
    };

    for (const auto& c : states)
    {
        auto answer = askState();
        ASSERT_EQ (answer.steps.size(), (size_t) wire::numParameters);
        answer.steps[34] = (juce::uint8) c.dualMono;
        answer.steps[35] = (juce::uint8) c.stereo;
        answer.steps[36] = (juce::uint8) c.midSide;
        bridge().applyUnitState (answer);
        EXPECT_EQ (modes(), c.taken) << c.dualMono << " " << c.stereo << " " << c.midSide;
    }

    // A report of a mode turning on is that mode; a mode reported off leaves the one shown.
    const struct
    {
        int index, step;
        std::vector<float> taken;
    } reports[] = {
        { 35, 40, { 0, 1, 0 } },
        { 36, 40, { 0, 0, 1 } },
        { 36, 0, { 0, 0, 1 } },
        { 34, 0, { 0, 0, 1 } },
        { 34, 40, { 1, 0, 0 } },
    };

    for (const auto& r : reports)
    {
        bridge().applyUnitChange (r.index, r.step);
        EXPECT_EQ (modes(), r.taken) << r.index << " " << r.step;
    }

    EXPECT_TRUE (settle().empty()) << "a mode taken from the unit was sent back";
}

TEST_F (ControlThread, AModeTurnedOffThatLeavesOneOnTellsTheUnitThatOne)
{
    openUnit();
    const auto unitMode = [this]
    {
        const auto steps = bus.state ("A1B2")->steps;

        for (int index = 34; index <= 36; ++index)
            if (steps[(size_t) index] != 0)
                return index;

        return -1;
    };

    // A host automates the three modes on their own: the unit always ends in the one mode the
    // parameters leave on, and a mode turned off is never sent as such.
    const struct
    {
        const char* id;
        float value;
        int unitMode;
    } steps[] = {
        { "mid_side_button", 1.0f, 36 },
        { "dual_mono_button", 0.0f, 36 }, // mid/side alone on: already the unit's
        { "stereo_button", 1.0f, 35 },
        { "stereo_button", 0.0f, 36 }, // mid/side left on alone
        { "dual_mono_button", 1.0f, 34 },
        { "stereo_button", 1.0f, 35 },
        { "stereo_button", 0.0f, 35 },   // two left on: nothing new to tell
        { "mid_side_button", 0.0f, 34 }, // dual mono alone
    };

    for (const auto& step : steps)
    {
        setValue (step.id, step.value);
        settle();
        EXPECT_EQ (unitMode(), step.unitMode) << step.id << " " << step.value;
    }

    for (const auto& [index, rawStep] : received())
        EXPECT_NE (rawStep, 0) << "mode " << index << " was sent off";
}

TEST_F (ControlThread, AReportReadBeforeARestoreNeverOverwritesIt)
{
    openUnit();
    hid().setReadEnabled (true);

    // The read thread waits in a read; the unit's knob turns; the session is restored; only then
    // is the report read and handed to the message thread.
    gated.reads.shut();
    ASSERT_TRUE (gated.reads.waitForCaller());
    bus.turn ("A1B2", 3, 30);
    ASSERT_TRUE (processor->getSession().restore ([this]
                                                  {
                                                      setValue ("gain_lo_left", 3.0f); // step 26
                                                      return true; }));
    gated.reads.open();

    ASSERT_TRUE (pumpUntil ([&]
                            { return bus.state ("A1B2")->steps[3] == 26; }))
        << "the recall did not give the unit the session";
    settle();
    EXPECT_EQ (value ("gain_lo_left"), 3.0f) << "the unit's report overwrote the restored value";
    EXPECT_EQ (bus.state ("A1B2")->steps[3], 26);
}

TEST_F (ControlThread, ARestoreOnAHostsThreadIsOneStepForAUnitOpenedDuringIt)
{
    bus.turn ("A1B2", 3, 30);
    hid().refreshDeviceList();

    // A host restores on a thread of its own; the unit opens while the values are landing.
    juce::WaitableEvent inLoad, carryOn;
    std::thread host ([&]
                      { bridge().restore ([&]
                                          {
                                              inLoad.signal();
                                              carryOn.wait (5000);
                                              setValue ("gain_lo_left", 3.0f); // step 26
                                              return true; }); });
    ASSERT_TRUE (inLoad.wait (5000));
    hid().openUnit ("A1B2");
    ASSERT_TRUE (hid().isOpen());

    // The open's work reaches the message thread while the load is still under way.
    std::thread later ([&]
                       {
                           juce::Thread::sleep (100);
                           carryOn.signal(); });
    const auto recalled = pumpUntil ([&]
                                     { return bus.state ("A1B2")->steps[3] == 26; });
    host.join();
    later.join();

    EXPECT_TRUE (recalled) << "the open took the unit's state instead of recalling the session";
    pumpFor (100);
    EXPECT_EQ (value ("gain_lo_left"), 3.0f) << "the unit's state overwrote the session";
}

TEST_F (ControlThread, ARecallGoesOnlyToTheUnitTheSessionNames)
{
    bus.plug ("C3D4");
    openUnit ("A1B2");
    bus.clearLog ("A1B2");

    // A session bound to C3D4 is restored while the link is still on A1B2: nothing turns the
    // link here, as a late pass of the plug-ins' hub does not.
    auto& session = processor->getSession();
    ASSERT_TRUE (session.restore ([this]
                                  {
                                      setValue ("gain_lo_left", 3.0f);
                                      return true; }));
    session.getDirectory().restoreChoice ("C3D4");
    pumpFor (kx7::UnitSession::recallSettleMs * 5);

    EXPECT_TRUE (settle().empty()) << "the session went to a unit it does not name";
    EXPECT_TRUE (bridge().isRecallPending());

    // Its own unit gets it once opened.
    bus.clearLog ("C3D4");
    hid().openUnit ("C3D4");
    ASSERT_TRUE (hid().isOpen());
    EXPECT_TRUE (pumpUntil ([&]
                            { return bus.state ("C3D4")->steps[3] == 26; }));
    EXPECT_FALSE (bridge().isRecallPending());
}

//==============================================================================
TEST_F (ControlThread, AFailingUnitNeitherStopsTheLoopNorLosesLaterMessages)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.clearLog ("A1B2");
    bus.failReads ("A1B2", 3);
    bus.failWrites ("A1B2", 1);

    hid().enqueue ({ 1, 1.0f, 0 });
    hid().enqueue ({ 2, 2.0f, 0 });
    ASSERT_TRUE (waitForReceived (1));
    bus.turn ("A1B2", 3, 40);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 10.0f; }));
    EXPECT_TRUE (hid().isOpen());
}

TEST_F (ControlThread, AUnitFailingFiveTimesInARowIsLetGoAndItsQueueSurvives)
{
    openUnit();
    bus.clearLog ("A1B2");
    bus.failWrites ("A1B2", HidControlThread::failuresBeforeLettingGo);

    // All queued before the first write ends: the ones behind the failures are still queued when
    // the handle is let go.
    gated.writes.shut();

    for (int i = 0; i < HidControlThread::failuresBeforeLettingGo; ++i)
        hid().enqueue ({ 40, (float) i, 0 });

    ASSERT_TRUE (gated.writes.waitForCaller());
    hid().enqueue ({ 1, 1.0f, 0 });
    hid().enqueue ({ 2, 2.0f, 0 });
    gated.writes.open();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }))
        << "the failing handle was kept";
    EXPECT_EQ (hid().getChosenSerial(), "A1B2");

    // Opened afresh by the program (as the detection thread does), the rest goes out.
    ASSERT_TRUE (hid().openChosen (hid().currentSelection()));
    EXPECT_EQ (settle(), (Sent { { 1, 1 }, { 2, 2 } }));
}

TEST_F (ControlThread, AWriteTheUnitDidNotTakeStaysPendingAndGoesAgainWithTheLatestStep)
{
    // However the change was made, a write that fails is made again at the next free slot, with
    // the index's latest step, and the index counts as pending until then.
    const struct
    {
        const char* how;
        std::function<void (ControlThread&)> change;
        int index, step;
    } cases[] = {
        { "a parameter", [] (ControlThread& t)
          { t.setValue ("gain_lo_left", 3.0f); },
          3, 26 },
        { "a step set", [] (ControlThread& t)
          { t.hid().setStep (11, 40); },
          11, 40 },
        { "a paced message", [] (ControlThread& t)
          { t.hid().enqueue ({ 20, 12.0f, 22 }); },
          20, 12 },
        { "a whole channel", [] (ControlThread& t)
          {
              t.setValue ("gain_mid_right", 2.0f);
              t.bridge().sendChannel ("right");
          },
          21, 24 },
    };

    for (const auto& c : cases)
    {
        openUnit();
        bus.clearLog ("A1B2");

        // The first write fails; the retry goes ahead of the rest of a paced send.
        gated.writes.shut();
        bus.failWrites ("A1B2", 1);
        c.change (*this);
        ASSERT_TRUE (gated.writes.waitForCaller()) << c.how;
        EXPECT_TRUE (hid().stepPending (c.index)) << c.how;
        gated.writes.open();

        ASSERT_TRUE (pumpUntil ([&]
                                { return bus.state ("A1B2")->steps[(size_t) c.index] == c.step; }))
            << c.how << ": the unit never got the value whose write failed";
        EXPECT_TRUE (pumpUntil ([&]
                                { return ! hid().stepPending (c.index); }))
            << c.how;
        EXPECT_TRUE (hid().isOpen()) << c.how;
        settle();
        hid().closeUnitAndWait();
    }
}

TEST_F (ControlThread, AFailedWriteIsRetriedWithTheValueSetSinceNotTheOneThatFailed)
{
    openUnit();
    bus.clearLog ("A1B2");

    gated.writes.shut();
    bus.failWrites ("A1B2", 1);
    setValue ("gain_lo_left", 3.0f); // step 26, the write that fails
    ASSERT_TRUE (gated.writes.waitForCaller());
    setValue ("gain_lo_left", 5.0f); // step 30, set while the failing write is under way
    gated.writes.open();

    EXPECT_EQ (settle(), (Sent { { 3, 30 } })) << "an older value reached the unit";
    EXPECT_EQ (bus.state ("A1B2")->steps[3], 30);
}

TEST_F (ControlThread, AChangeTheUnitNeverTookSurvivesItsReportsAndTheFetchAfterItIsLetGo)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.clearLog ("A1B2");

    // Every write fails until the handle is let go: the change never reached the unit.
    bus.failWrites ("A1B2", HidControlThread::failuresBeforeLettingGo);
    setValue ("gain_lo_left", 3.0f); // index 3, step 26
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }))
        << "the failing handle was kept";
    EXPECT_TRUE (hid().stepPending (3)) << "a change that never reached the unit counts as sent";
    EXPECT_NE (bus.state ("A1B2")->steps[3], 26);
    EXPECT_EQ (value ("gain_lo_left"), 3.0f);

    // Opened afresh (as the detection thread does): the change goes, and the state fetched at
    // the open does not take it back.
    const auto before = fetches;
    ASSERT_TRUE (hid().openChosen (hid().currentSelection()));
    ASSERT_TRUE (waitForFetch (before));
    EXPECT_TRUE (lastFetchAnswered);
    EXPECT_TRUE (pumpUntil ([&]
                            { return bus.state ("A1B2")->steps[3] == 26; }))
        << "the change was never sent after the unit was opened again";
    EXPECT_EQ (value ("gain_lo_left"), 3.0f) << "the fetched state undid the user's change";
    EXPECT_FALSE (hid().stepPending (3));
}

TEST_F (ControlThread, AStateRequestTheUnitDidNotTakeIsAskedAgainAndAnswered)
{
    openUnit();
    bus.turn ("A1B2", 7, 33);
    bus.failWrites ("A1B2", 1);
    const auto answer = askState();
    ASSERT_EQ (answer.steps.size(), (size_t) wire::numParameters) << "the request was given up after one failed write";
    EXPECT_EQ (answer.steps[7], 33);
    EXPECT_TRUE (hid().isOpen());
}

TEST_F (ControlThread, WritesNeverWaitForReads)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.clearLog ("A1B2");

    // The read thread is inside a read that does not end.
    gated.reads.shut();
    ASSERT_TRUE (gated.reads.waitForCaller());

    setValue ("gain_lo_left", 10.0f);
    hid().enqueue ({ 38, 1.0f, 0 });
    EXPECT_TRUE (waitForReceived (2)) << "the write waited for the read";
    EXPECT_TRUE (gated.reads.hasCaller()) << "the read ended before the writes";
    EXPECT_EQ (received(), (Sent { { 3, 40 }, { 38, 1 } }));
    gated.reads.open();

    // And reading goes on.
    bus.turn ("A1B2", 4, 40);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_mid_left") == 10.0f; }));
}

TEST_F (ControlThread, SetsFromAnotherThreadWhileTheUnitReportsLoseNoLastValue)
{
    openUnit();
    hid().setReadEnabled (true);
    bus.clearLog ("A1B2");

    // A host's automation sets every left control as fast as it can, while the unit's own right
    // controls are turned and the message thread takes their reports in.
    std::vector<juce::RangedAudioParameter*> left;

    for (int index = 0; index < 17; ++index)
        left.push_back (tree().getParameter (kx7::parameterIdForIndex (index)));

    std::atomic<bool> done { false };
    std::thread automation ([&]
                            {
                                for (int round = 0; round < 2000; ++round)
                                    for (size_t k = 0; k < left.size(); ++k)
                                        left[k]->setValueNotifyingHost ((float) ((round + (int) k) % 41) / 40.0f);

                                for (size_t k = 0; k < left.size(); ++k)
                                    left[k]->setValueNotifyingHost (k % 2 == 0 ? 1.0f : 0.0f);

                                done = true; });

    std::thread unit ([&]
                      {
                          for (int i = 0; ! done.load() || i < 200; ++i)
                          {
                              // Switches (27 to 33) hold only off and on.
                              const auto index = 17 + i % 17;
                              bus.turn ("A1B2", index, index >= 27 ? (i / 17) % 2 * 40 : i % 41);
                              // About a thousand reports a second: far more than a hand on the
                              // unit makes, yet within what the reader takes before the handle's
                              // buffer fills and, like hidraw's, drops what comes next. Not under
                              // a millisecond: MinGW's threads round a shorter sleep down to none,
                              // and an unpaced unit overflows the buffer in microseconds.
                              std::this_thread::sleep_for (std::chrono::milliseconds (1));
                          } });

    pumpUntil ([&]
               { return done.load(); },
               60000);
    automation.join();
    unit.join();
    settle();
    flushMessages();

    for (int index = 0; index < 17; ++index)
    {
        const auto expected = bridge().currentStep (index);
        EXPECT_EQ (expected, index % 2 == 0 ? 40 : 0) << index;
        EXPECT_EQ (receivedFor (index).back(), expected) << index;
        EXPECT_EQ (bus.state ("A1B2")->steps[(size_t) index], expected) << index;
    }

    // The unit's own changes all came in, and none went back.
    ASSERT_TRUE (pumpUntil ([&]
                            { return unitSteps() == parameterSteps(); }));

    for (int index = 17; index < 34; ++index)
        EXPECT_TRUE (receivedFor (index).empty()) << index;
}

TEST_F (ControlThread, DestroyingTheLinkWhileChangesPourInDoesNotHang)
{
    openUnit();
    hid().setReadEnabled (true);

    for (int i = 0; i < 60; ++i)
        bus.turn ("A1B2", i % 17, i % 41);

    pumpFor (5);

    // The message thread is not dispatching now, as in a destructor: the link's threads must not
    // wait for it.
    auto gone = std::async (std::launch::async, [this]
                            { processor->getHidThread().stop(); });
    EXPECT_EQ (gone.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    gone.wait();
    fetchWatch = nullptr; // before the session it listens to
    processor = nullptr;
}
} // namespace

namespace
{
/** A clock that moves only by the holds' own sleeps and yields: what it shows is the total time
    the link held, whatever the machine's own timing. */
struct HoldClock final : PacedQueue::Clock
{
    double nowMs() const override { return now.load(); }
    void sleep (int ms) const override { now = now.load() + ms; }
    void yield() const override { now = now.load() + 0.25; }

    mutable std::atomic<double> now { 0.0 };
};

// The pace is decided once, by what a message sends: a parameter's step is held for the unit,
// a periodic message is not, whoever queued it.
TEST (PacedLink, HoldsAfterWhatItSendsOnTheClockItWasGiven)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<int, int>> sends;
        double heldMs;
    } cases[] = {
        { "one parameter", { { 3, 5 } }, wire::pacedHoldMs },
        { "a periodic message", { { 38, 1 } }, 0.0 },
        { "parameters around a periodic message", { { 3, 5 }, { 38, 1 }, { 4, 6 } }, 2.0 * wire::pacedHoldMs },
        { "a whole channel", {}, wire::numChannelParameters * wire::pacedHoldMs },
    };

    for (const auto& c : cases)
    {
        kx7sim::SimBus bus;
        bus.plug ("A1B2");
        SimHidBackend backend { bus };
        HoldClock clock;
        HidControlThread link (backend, nullptr, clock);
        link.start();
        link.refreshDeviceList();
        ASSERT_TRUE (link.openUnit ("A1B2")) << c.name;

        auto sends = c.sends;

        if (sends.empty())
            for (int i = 0; i < wire::numChannelParameters; ++i)
                sends.emplace_back (wire::firstLeftChannelIndex + i, 7);

        for (const auto& [index, step] : sends)
            link.send (index, step);

        // A marker with no hold of its own: once it is in, every hold before it has ended.
        link.enqueue ({ 99, 99.0f, 0 });
        const auto markerIn = [&]
        {
            const auto entries = bus.log ("A1B2").value_or (std::vector<kx7sim::LogEntry> {});
            return ! entries.empty() && entries.back().bytes == std::vector<uint8_t> { 0x02, 99, 99 };
        };
        ASSERT_TRUE (pumpUntil (markerIn)) << c.name;

        EXPECT_GE (clock.now.load(), c.heldMs) << c.name;
        EXPECT_LT (clock.now.load(), c.heldMs + 1.0) << c.name << ": a hold the message did not call for";
        link.stop();
    }
}
} // namespace

namespace
{
/** A client that closes the unit as soon as it hears it opened, waiting as any caller would. */
struct ClosesAtOnce final : HidControlThread::Client
{
    int stepNow (int) override { return 0; }

    void unitOpened (const juce::String&) override
    {
        link->closeUnitAndWait();
        heard.signal();
    }

    HidControlThread* link = nullptr;
    juce::WaitableEvent heard;
};

// The control thread tells the client of an open; a close the client asks for there is carried
// out after the open, and the client's wait never waits on the thread it runs on.
TEST (LinkClient, ACloseAskedForWhenTheUnitOpensIsCarriedOutAfterTheOpen)
{
    kx7sim::SimBus bus;
    bus.plug ("A1B2");
    SimHidBackend backend { bus };
    ClosesAtOnce client;
    HidControlThread link (backend, &client);
    client.link = &link;
    link.start();
    link.refreshDeviceList();
    link.chooseUnit ("A1B2");

    ASSERT_TRUE (client.heard.wait (5000)) << "the client's close waited on its own thread";
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! link.isOpen() && bus.state ("A1B2")->openHandles == 0; }));
    link.stop();
}
} // namespace
