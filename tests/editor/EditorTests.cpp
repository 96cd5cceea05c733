#include "EditorFixture.h"

#include <iostream>
#include <thread>

#include "model/DeviceIndexMap.h"
#include "ui/FrontPanelLayout.h"

namespace
{
using Messages = std::vector<std::pair<int, int>>;

struct Editor : EditorFixture
{
};

TEST_F (Editor, FrontPanelLayout)
{
    openEditor();
    EXPECT_EQ (editor->getWidth(), frontPanel::width);
    EXPECT_EQ (editor->getHeight(), frontPanel::height);
    EXPECT_FALSE (editor->isResizable());

    // The line about a plug-in's unit is the plug-in's alone.
    const juce::String pluginsOwn = "unit_status";

    for (const auto& [name, bounds] : frontPanel::editor)
    {
        if (pluginsOwn == name)
            continue;

        auto& c = child<juce::Component> (name);
        EXPECT_EQ (c.getBounds(), bounds) << name;
        EXPECT_TRUE (c.isVisible()) << name;
    }

    // Whatever shows on the panel has its place in the table, the strips' controls twice (a knob's
    // caption sits on its knob and is placed with it); nothing is placed by hand beside it.
    auto inTable = [] (const auto& table, const juce::String& name)
    {
        for (const auto& place : table)
            if (name == place.name)
                return true;

        return false;
    };

    for (auto* c : editor->getChildren())
    {
        if (! c->isVisible() || c->getBounds().isEmpty())
            continue;

        auto* caption = dynamic_cast<juce::Label*> (c);

        if (caption != nullptr && caption->getAttachedComponent() != nullptr)
            continue;

        EXPECT_TRUE (inTable (frontPanel::editor, c->getName()) || inTable (frontPanel::strip, c->getName()))
            << "\"" << c->getName() << "\" at " << c->getBounds().toString() << " is not in the front panel's table";
        EXPECT_NE (c->getName(), pluginsOwn);
    }

    EXPECT_EQ (child<juce::Component> ("light").getBounds(), juce::Rectangle<int>()) << "light";
    EXPECT_TRUE (child<juce::Component> ("light").isVisible()) << "light";

    for (const auto* name : { "dual_mono_button", "stereo_button", "mid_side_button" })
        EXPECT_EQ (button (name).getRadioGroupId(), 1001) << name;

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (image.getPixelAt (5, 20).getARGB(), 0xff2b2b2bu) << "background";
    EXPECT_EQ (image.getPixelAt (5, 60).getARGB(), 0xff2b2b2bu) << "background";
    EXPECT_NE (image.getPixelAt (1100, 34).getARGB(), 0xff2b2b2bu) << "the separator line at y 34";
}

TEST_F (Editor, OneAttachedUnitIsOpenedWithoutAsking)
{
    ASSERT_NO_FATAL_FAILURE (openEditorWithUnitOpen());
    EXPECT_EQ (selector().getText(), "Quorlan_KX7 A1B2");
    EXPECT_EQ (selector().getNumItems(), 2);
    EXPECT_EQ (selector().getItemText (0), "None");
}

TEST_F (Editor, TwoAttachedUnitsAreLeftForTheUserToChoose)
{
    bus.plug ("C3D4");
    openEditor();
    pumpFor (200);
    EXPECT_FALSE (hid().isOpen());
    EXPECT_EQ (selector().getText(), "None");
    EXPECT_EQ (selector().getNumItems(), 3);

    // Choosing a unit opens that one, on the control thread; what is sent right after the choice
    // waits for it. Choosing None closes it.
    selector().setSelectedId (3, juce::sendNotificationSync);
    hid().enqueue ({ 60, 1.0f, 0 });
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! received ("C3D4").empty(); }));
    EXPECT_TRUE (hid().isOpen());
    EXPECT_TRUE (received ("A1B2").empty());

    selector().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); }));
}

TEST_F (Editor, StereoModeButtonsSendTheModeThatTurnsOnAndStereoCopiesLeftOntoRight)
{
    ASSERT_NO_FATAL_FAILURE (openEditorWithUnitOpen());
    setValue ("gain_lo_left", 4.0f);
    setValue ("hi_switch_left", 1.0f);
    pumpFor (50);
    bus.clearLog ("A1B2");

    click (button ("stereo_button"));
    EXPECT_TRUE (button ("stereo_button").getToggleState());
    EXPECT_FALSE (button ("dual_mono_button").getToggleState());
    EXPECT_EQ (value ("stereo_button"), 1.0f);
    EXPECT_EQ (value ("dual_mono_button"), 0.0f);
    EXPECT_EQ (value ("gain_lo_right"), 4.0f);
    EXPECT_EQ (value ("hi_switch_right"), 1.0f);

    // The mode first, then the whole right channel from its parameters, paced; the mode turned
    // off sends nothing.
    const auto rightChannel = [&]
    {
        Messages whole;

        for (int k = 17; k < 34; ++k)
            whole.emplace_back (k, kx7::valueToStep (kx7::parameterIdForIndex (k), value (kx7::parameterIdForIndex (k)), tree()));

        return whole;
    };

    auto expected = Messages { { 35, 40 } };
    const auto whole = rightChannel();
    expected.insert (expected.end(), whole.begin(), whole.end());
    EXPECT_EQ (withoutPeriodic (settle()), expected);
    EXPECT_EQ (whole[3], std::make_pair (20, 28));
    EXPECT_EQ (whole[14], std::make_pair (31, 40));

    // Clicking the mode that is on again copies again; the mode itself has not changed.
    bus.clearLog ("A1B2");
    click (button ("stereo_button"));
    EXPECT_TRUE (button ("stereo_button").getToggleState());
    EXPECT_EQ (withoutPeriodic (settle()), rightChannel());

    bus.clearLog ("A1B2");
    click (button ("mid_side_button"));
    EXPECT_EQ (value ("stereo_button"), 0.0f);
    EXPECT_EQ (withoutPeriodic (settle()), (Messages { { 36, 40 } }));
}

// A stereo mode already on when the panel opens is shown, not clicked: the right channel keeps
// its own values (the copy is the user's click alone; see EditorOverASession for the wire).
TEST_F (Editor, AStereoModeAlreadyOnAtOpeningIsShownAndCopiesNothing)
{
    setValue ("stereo_button", 1.0f);
    setValue ("gain_mid_left", -6.0f);
    setValue ("gain_mid_right", 3.0f);
    openEditor();
    EXPECT_TRUE (button ("stereo_button").getToggleState());
    EXPECT_EQ (value ("gain_mid_right"), 3.0f);
    EXPECT_EQ (frontPanel().rightPanel.findKnob ("gain_mid")->getValue(), 3.0);
}

TEST_F (Editor, LinkedChannelsMirrorOnScreenOnlyAndUnlinkingShowsEachChannelsOwnValues)
{
    ASSERT_NO_FATAL_FAILURE (openEditorWithUnitOpen());
    click (button ("stereo_button"));
    settle(); // the copy's whole channel is on the wire
    bus.clearLog ("A1B2");

    auto& left = frontPanel().leftPanel;
    auto& right = frontPanel().rightPanel;
    const auto rightGainBefore = value ("gain_lo_right");

    // A left knob moves the right one on screen, and only the left one reaches the unit.
    left.findKnob ("gain_lo")->setValue (6.0, juce::sendNotificationSync);
    EXPECT_EQ (right.findKnob ("gain_lo")->getValue(), 6.0);
    EXPECT_EQ (value ("gain_lo_left"), 6.0f);
    EXPECT_EQ (value ("gain_lo_right"), rightGainBefore);

    // A right switch clicked sets the left one on screen only.
    click (*right.findSwitch ("lo_switch"));
    EXPECT_TRUE (left.findSwitch ("lo_switch")->getToggleState());
    EXPECT_EQ (value ("lo_switch_left"), 0.0f);
    EXPECT_EQ (value ("lo_switch_right"), 1.0f);

    EXPECT_EQ (withoutPeriodic (settle()), (Messages { { 3, 32 }, { 29, 40 } }));

    // Unlinked: each control shows its own parameter again, and nothing is sent for that.
    bus.clearLog ("A1B2");
    click (button ("dual_mono_button"));
    EXPECT_EQ (right.findKnob ("gain_lo")->getValue(), (double) rightGainBefore);
    EXPECT_FALSE (left.findSwitch ("lo_switch")->getToggleState());
    EXPECT_EQ (left.findKnob ("gain_lo")->getValue(), 6.0);
    EXPECT_TRUE (right.findSwitch ("lo_switch")->getToggleState());
    EXPECT_EQ (withoutPeriodic (settle()), (Messages { { 34, 40 } }));

    // With the channels apart, the right knob no longer follows.
    left.findKnob ("gain_lo")->setValue (-2.0, juce::sendNotificationSync);
    EXPECT_EQ (right.findKnob ("gain_lo")->getValue(), (double) rightGainBefore);
}

TEST_F (Editor, ChannelControlsSitUnderTheHeaderRow)
{
    openEditor();
    auto& left = frontPanel().leftPanel;
    auto& right = frontPanel().rightPanel;
    EXPECT_EQ (right.presetBox.getBounds(), juce::Rectangle<int> (735, 5, 200, 25));
    EXPECT_EQ (right.findSwitch ("hi_cut_switch")->getBounds(), juce::Rectangle<int> (890, 593, 50, 25));
    EXPECT_EQ (left.findKnob ("gain_lo")->getBounds(), juce::Rectangle<int> (130, 283, 100, 100));
    EXPECT_EQ (left.findKnob ("gain_lo")->getParentComponent(), editor.get());

    // The device selector is the topmost control, over everything the panels added.
    juce::Component* topmost = nullptr;

    for (auto* c : editor->getChildren())
        if (dynamic_cast<juce::TooltipWindow*> (c) == nullptr)
            topmost = c;

    EXPECT_EQ (topmost, &selector());
}

//==============================================================================
struct Sync : Editor
{
    void SetUp() override
    {
        Editor::SetUp();
        setUnitToDefaults();
        // Set on the unit while nothing has it open, so no change report is waiting.
        bus.turn ("A1B2", 0, 40);  // lo_left to 420 Hz
        bus.turn ("A1B2", 7, 0);   // gain_output_left to -20 dB
        bus.turn ("A1B2", 35, 40); // stereo on
        bus.turn ("A1B2", 34, 0);
        ASSERT_NO_FATAL_FAILURE (openEditorWithUnitOpen());
    }

    bool unitStateTakenOver()
    {
        return value ("lo_left") == 420.0f && value ("gain_output_left") == -20.0f && value ("stereo_button") == 1.0f;
    }
};

TEST_F (Sync, SwitchingSyncOnTakesOverTheUnitsStateAndFollowsItsKnobs)
{
    click (button ("sync_button"));
    EXPECT_TRUE (hid().isReadEnabled());
    ASSERT_TRUE (pumpUntil ([&]
                            { return unitStateTakenOver(); }));
    EXPECT_TRUE (button ("stereo_button").getToggleState());

    // Then the unit's own knob moves the parameter, and nothing goes back to it.
    pumpFor (100);
    bus.clearLog ("A1B2");
    bus.turn ("A1B2", 3, 30);
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 5.0f; }));
    EXPECT_EQ (withoutPeriodic (settle()), Messages {});

    // Off: reading stops and the values stay.
    click (button ("sync_button"));
    EXPECT_FALSE (hid().isReadEnabled());
    bus.turn ("A1B2", 3, 0);
    pumpFor (200);
    EXPECT_EQ (value ("gain_lo_left"), 5.0f);
}

TEST_F (Sync, ALateAnswerIsStillTakenOverAndTheWindowKeepsRunning)
{
    // Late, but well within the link's deadline (500 ms); the two timers below are due long
    // before it, so that only a held message thread, not a busy machine, lets them come after.
    bus.setStateLatency ("A1B2", 250);
    int ticks = 0;

    // The state is taken over when the unit is opened; sync asks again, and the answer comes late.
    const auto requests = [&]
    {
        const auto entries = log();
        return std::count_if (entries.begin(), entries.end(), [] (const kx7sim::LogEntry& e)
                              { return e.bytes == std::vector<juce::uint8> { 0x02, 0xff, 0xff }; });
    };

    ASSERT_TRUE (pumpUntil ([&]
                            { return unitStateTakenOver() && requests() == 1; }));
    // Timers due before the answer run before it: the window kept running meanwhile.
    int ticksAtAnswer = -1;
    const StateFetchWatch watch (processor->getSession(), [&] (bool, const juce::String&)
                                 { ticksAtAnswer = ticks; });

    juce::Timer::callAfterDelay (10, [&]
                                 { ++ticks; });
    juce::Timer::callAfterDelay (25, [&]
                                 { ++ticks; });
    click (button ("sync_button"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return ticksAtAnswer >= 0; }));
    EXPECT_EQ (requests(), 2);
    EXPECT_EQ (ticksAtAnswer, 2) << "the message thread was held up while the unit was asked";
    EXPECT_TRUE (unitStateTakenOver());
    EXPECT_EQ (button ("sync_button").getTooltip(), AudioPluginAudioProcessorEditor::syncTooltip);
}

TEST_F (Sync, AChangeReportWaitingBeforeTheAnswerDoesNotHideTheState)
{
    // The unit's knob turned while reading is off: its change report waits in the queue.
    bus.turn ("A1B2", 3, 30);
    click (button ("sync_button"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return unitStateTakenOver() && value ("gain_lo_left") == 5.0f; }));
}

TEST_F (Sync, AUnitThatNeverAnswersIsShownAndReadingStaysOn)
{
    bus.setStateLatency ("A1B2", -1);
    click (button ("sync_button"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return button ("sync_button").getTooltip() == AudioPluginAudioProcessorEditor::noAnswerTooltip ("Quorlan_KX7 A1B2"); },
                            3000));
    EXPECT_TRUE (button ("sync_button").getToggleState());
    EXPECT_TRUE (hid().isReadEnabled());

    // Its own changes are still followed.
    bus.turn ("A1B2", 3, 30);
    EXPECT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 5.0f; }));
}

TEST_F (Sync, AUnitPluggedBackInWhileSyncIsOnIsTakenOverAgain)
{
    click (button ("sync_button"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return unitStateTakenOver(); }));

    bus.unplug ("A1B2");
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! hid().isOpen(); },
                            5000));

    // Changed on its own panel while unplugged: no report reaches the app.
    bus.turn ("A1B2", 8, 5);
    bus.plug ("A1B2");
    ASSERT_TRUE (pumpUntil ([&]
                            { return hid().isOpen(); },
                            5000));
    EXPECT_TRUE (pumpUntil ([&]
                            { return kx7::valueToStep ("lo_cut_left", value ("lo_cut_left"), tree()) == 5; }));
}

TEST_F (Sync, AUnitFloodingChangeReportsHasEveryOneAppliedWhileTheWindowKeepsRunning)
{
    click (button ("sync_button"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return unitStateTakenOver(); }));

    // Four knobs on the unit, turned in turn, each to the step it is not at: every report is a change.
    const juce::StringArray flooded { "gain_lo_left", "gain_mid_left", "gain_hi_left", "gain_lo_right" };
    struct ChangeCounter : juce::AudioProcessorValueTreeState::Listener
    {
        int changes = 0;
        void parameterChanged (const juce::String&, float) override { ++changes; }
    } counter;

    for (const auto& id : flooded)
        tree().addParameterListener (id, &counter);

    // The window's own clock: a 10 ms timer, and the longest it waited between ticks.
    struct Ticker : juce::Timer
    {
        int ticks = 0;
        double last = juce::Time::getMillisecondCounterHiRes(), longestGap = 0.0;

        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            longestGap = juce::jmax (longestGap, now - last);
            last = now;
            ++ticks;
        }
    } ticker;

    constexpr int reportsPerSecond = 1000, reports = 3000;
    settle(); // what taking the state over sent goes out first
    bus.clearLog ("A1B2");
    ticker.startTimer (10);

    std::atomic<bool> unitDone { false };
    std::thread unit ([&]
                      {
                          const auto start = std::chrono::steady_clock::now();

                          for (int n = 0; n < reports; ++n)
                          {
                              std::this_thread::sleep_until (start + std::chrono::microseconds (n * 1000000LL / reportsPerSecond));
                              const auto index = kx7::indexForParameterId (flooded[n % flooded.size()]);
                              bus.turn ("A1B2", index, (n / flooded.size()) % 2 == 0 ? 30 : 10);
                          }

                          unitDone = true; });

    // The window goes on running while the unit turns its knobs.
    pumpUntil ([&]
               { return unitDone.load(); },
               20000);
    unit.join();

    // A handle's buffer holds 64 reports, as hidraw's does: a read thread kept from running for
    // longer than that (a machine far busier than its cores) loses the newer ones before the
    // program can see them, as it would with the unit. Each report flips its knob, so a dropped
    // one can leave the next report of that knob equal to the value already shown, which
    // changes nothing: with drops, every report that reached the program less at most one per
    // drop is a change.
    const auto dropped = bus.state ("A1B2")->droppedReports;
    const auto reached = reports - dropped;
    const auto applied = pumpUntil ([&]
                                    { return counter.changes >= reached - dropped; },
                                    20000);
    pumpFor (300);
    ticker.stopTimer();

    for (const auto& id : flooded)
        tree().removeParameterListener (id, &counter);

    EXPECT_TRUE (applied);

    if (dropped == 0)
        EXPECT_EQ (counter.changes, reports) << "not every report was applied exactly once";
    else
        EXPECT_TRUE (counter.changes >= reached - dropped && counter.changes <= reached)
            << counter.changes << " changes from " << reached << " reports that reached the program (" << dropped << " dropped)";

    EXPECT_GE (ticker.ticks, reports / 100) << "the message thread fell behind during the flood";
    std::cout << "[ figure   ] " << reports << " change reports at " << reportsPerSecond << " a second: " << counter.changes
              << " applied, " << dropped << " dropped by a full buffer before the program read them; a 10 ms timer ticked "
              << ticker.ticks << " times, longest gap " << juce::roundToInt (ticker.longestGap) << " ms\n";

    // None of it was sent back to the unit.
    EXPECT_EQ (withoutPeriodic (settle()), Messages {});
}
} // namespace
