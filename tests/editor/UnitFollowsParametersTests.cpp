// What reaches the unit is what the parameters hold: each case is a way the screen and the unit
// once parted, read at the wire (the simulated unit's log).

#include "EditorFixture.h"

#include "model/ChannelParameters.h"
#include "support/PresetText.h"

namespace
{
using Messages = std::vector<std::pair<int, int>>;

struct UnitFollowsParameters : EditorFixture
{
    /** The step each parameter is sent as now, by device index. */
    int stepOf (int index)
    {
        const auto id = kx7::parameterIdForIndex (index);
        return kx7::valueToStep (id, value (id), tree());
    }

    /** The last step of an index the unit received, or -1. */
    int lastReceived (int index)
    {
        int last = -1;

        for (const auto& [i, step] : received())
            if (i == index)
                last = step;

        return last;
    }

    /** Once everything sent has arrived: every control the unit holds equals its parameter. */
    void expectUnitHoldsTheParameters (const char* when)
    {
        settle();
        const auto state = bus.state ("A1B2");
        ASSERT_TRUE (state.has_value());

        for (int k = 0; k < wire::numParameters; ++k)
        {
            if (k < 34) // the simulated unit keeps the three mode indices apart
            {
                EXPECT_EQ ((int) state->steps[(size_t) k], stepOf (k)) << kx7::parameterIdForIndex (k) << " " << when;
            }
        }
    }

    bool stateFetched = false;

    std::unique_ptr<StateFetchWatch> fetchWatch;

    void TearDown() override
    {
        fetchWatch = nullptr; // before the session it listens to
        EditorFixture::TearDown();
    }

    /** Notes each time the unit's state has been taken over (beside the editor's own handling,
        which these cases do not look at). */
    void watchStateFetches()
    {
        stateFetched = false;
        fetchWatch = std::make_unique<StateFetchWatch> (processor->getSession(), [this] (bool, const juce::String&)
                                                        { stateFetched = true; });
    }

    /** The editor, once it has opened the one attached unit and taken over its state. */
    void openEditorAndTakeTheUnitsState()
    {
        openEditor();
        watchStateFetches();
        ASSERT_TRUE (pumpUntil ([&]
                                { return hid().isOpen() && stateFetched; }));
    }
};

// Stereo on, the left LO gain turned to +4 dB, then the right channel stepped onto a preset
// whose LO gain is 0 dB: the whole-channel send used to read the knobs, which mirroring had moved,
// and sent +4 dB for index 20 while the parameter held 0 dB.
TEST_F (UnitFollowsParameters, APresetStepInStereoSendsThePresetsValuesNotTheMirroredKnobs)
{
    presetFolder.getFile().createDirectory();
    ASSERT_TRUE (presetFolder.getFile().getChildFile ("Flat.preset").replaceWithText (presetText (0.0f)));
    ASSERT_NO_FATAL_FAILURE (openEditorAndTakeTheUnitsState());

    click (button ("stereo_button"));
    auto& left = frontPanel().leftPanel;
    auto& right = frontPanel().rightPanel;
    left.findKnob ("gain_lo")->setValue (4.0, juce::sendNotificationSync);
    EXPECT_EQ (right.findKnob ("gain_lo")->getValue(), 4.0) << "mirrored on screen";
    settle();
    bus.clearLog ("A1B2");

    right.presetButtonRight.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_right") == 0.0f && lastReceived (33) >= 0; }));
    expectUnitHoldsTheParameters ("after the step");
    EXPECT_EQ (lastReceived (20), kx7::valueToStep ("gain_lo_right", 0.0f, tree()));
    const auto afterStep = received();
    EXPECT_EQ (std::count (afterStep.begin(), afterStep.end(), std::make_pair (20, 0x1C)), 0) << "+4 dB reached index 20";

    click (button ("dual_mono_button"));
    EXPECT_EQ (right.findKnob ("gain_lo")->getValue(), 0.0);
    expectUnitHoldsTheParameters ("after stereo off");
}

// The unit answers the state request after 400 ms; sync is switched on, and IN clicked 250 ms
// later: the snapshot taken before the click used to be applied after it and sent back.
TEST_F (UnitFollowsParameters, ALateSyncAnswerLeavesTheUsersNewerClick)
{
    ASSERT_NO_FATAL_FAILURE (openEditorAndTakeTheUnitsState());
    settle();
    bus.setStateLatency ("A1B2", 400);
    bus.clearLog ("A1B2");

    bool answered = false;
    const StateFetchWatch watch (processor->getSession(), [&answered] (bool, const juce::String&)
                                 { answered = true; });

    click (button ("sync_button"));
    pumpFor (250);
    ASSERT_FALSE (answered) << "the answer came too soon for this case";
    click (*frontPanel().leftPanel.findSwitch ("in_button"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return answered; },
                            3000));

    const auto sent = withoutPeriodic (settle());
    EXPECT_EQ (sent, (Messages { { 10, 40 } })) << "the click once, and nothing of the snapshot";
    EXPECT_EQ (value ("in_button_left"), 1.0f);
    EXPECT_TRUE (frontPanel().leftPanel.findSwitch ("in_button")->getToggleState());
    expectUnitHoldsTheParameters ("after the answer");
}

// The unit stops taking anything; IN and INS are clicked; "None" is chosen; the unit answers
// again; INS is switched off on screen (no unit: dropped); the unit is chosen again. The queued
// INS-on used to reach the unit then, while the screen showed it off.
TEST_F (UnitFollowsParameters, ChoosingNoneEndsWhatWasQueuedForTheUnit)
{
    ASSERT_NO_FATAL_FAILURE (openEditorAndTakeTheUnitsState());
    settle();
    bus.clearLog ("A1B2");

    // A message the link must hold after for longer than the test takes stands for a unit that
    // has stopped taking anything: what is set after it waits.
    hid().enqueue ({ 99, 99.0f, 3000 });
    ASSERT_TRUE (waitForReceived (1));

    auto& left = frontPanel().leftPanel;
    click (*left.findSwitch ("in_button"));
    click (*left.findSwitch ("ins_button"));
    ASSERT_EQ (value ("ins_button_left"), 1.0f);

    selector().setSelectedId (1, juce::sendNotificationSync); // "None"
    click (*left.findSwitch ("ins_button"));
    EXPECT_EQ (value ("ins_button_left"), 0.0f);

    watchStateFetches();
    selector().setSelectedId (2, juce::sendNotificationSync);
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen() && stateFetched; },
                            8000));
    settle();

    const auto sent = received();
    EXPECT_EQ (std::count (sent.begin(), sent.end(), std::make_pair (11, 40)), 0) << "INS on reached the unit";
    EXPECT_EQ (std::count (sent.begin(), sent.end(), std::make_pair (10, 40)), 0) << "IN on reached the unit";
    EXPECT_FALSE (left.findSwitch ("ins_button")->getToggleState());
    expectUnitHoldsTheParameters ("after choosing the unit again");
}

// With a unit attached and sync off, the screen used to start from the defaults while the unit
// kept its own settings (mid 1500 Hz on the unit, 200 Hz on screen).
TEST_F (UnitFollowsParameters, TheScreenStartsFromTheUnitAndSendsNothingBack)
{
    bus.turn ("A1B2", 1, kx7::tablePosition (kx7::midFrequencyTable, 1500));
    bus.turn ("A1B2", 3, 28);  // gain_lo_left +4 dB
    bus.turn ("A1B2", 28, 40); // ins_button_right on
    const auto unitBefore = bus.state ("A1B2")->steps;

    ASSERT_NO_FATAL_FAILURE (openEditorAndTakeTheUnitsState());
    EXPECT_FALSE (button ("sync_button").getToggleState()) << "sync stays off";
    EXPECT_EQ (value ("mid_left"), 1500.0f);
    EXPECT_EQ (value ("gain_lo_left"), 4.0f);
    EXPECT_TRUE (frontPanel().rightPanel.findSwitch ("ins_button")->getToggleState());
    EXPECT_EQ (withoutPeriodic (settle()), Messages {}) << "nothing of the unit's state went back";

    for (int k = 0; k < 34; ++k)
        EXPECT_EQ (stepOf (k), (int) unitBefore[(size_t) k]) << kx7::parameterIdForIndex (k);

    // Touching one knob sends that one, and the screen and the unit still agree on the rest.
    frontPanel().leftPanel.findKnob ("gain_hi")->setValue (2.0, juce::sendNotificationSync);
    EXPECT_EQ (withoutPeriodic (settle()), (Messages { { 5, stepOf (5) } }));
    expectUnitHoldsTheParameters ("after one knob");

    // Sync off still means the unit's later knob turns are not followed.
    bus.turn ("A1B2", 4, 30);
    pumpFor (200);
    EXPECT_EQ (value ("gain_mid_left"), 0.0f);
}

// Sync switched on while the chosen unit is still being opened used to ask for nothing.
TEST_F (UnitFollowsParameters, SyncSwitchedOnDuringAPendingOpenTakesTheStateOnceOpen)
{
    bus.plug ("C3D4");
    bus.turn ("C3D4", 7, 0); // gain_output_left -20 dB
    openEditor();
    pumpFor (100);
    ASSERT_FALSE (hid().isOpen());

    selector().setSelectedId (3, juce::sendNotificationSync);
    click (button ("sync_button"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_output_left") == -20.0f; }));

    const auto entries = log ("C3D4");
    const auto requests = std::count_if (entries.begin(), entries.end(), [] (const kx7sim::LogEntry& e)
                                         { return e.bytes == std::vector<juce::uint8> { 0x02, 0xff, 0xff }; });
    EXPECT_GE (requests, 1);

    // And its own changes are followed from then on.
    bus.turn ("C3D4", 3, 30);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 5.0f; }));
}

// The unit used to be opened twice at start-up: once from the selector, once from the first
// detection pass, which ran while the first open was still on its way.
TEST_F (UnitFollowsParameters, TheUnitIsOpenedOnceAtStartUp)
{
    ASSERT_NO_FATAL_FAILURE (openEditorWithUnitOpen());
    pumpFor (500); // the first detection pass has run

    EXPECT_EQ (backend.openCount.load(), 1);
    EXPECT_TRUE (hid().isOpen());
}
} // namespace
