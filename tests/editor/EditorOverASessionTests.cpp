// The panel over a session a host restored: making and showing it changes no parameter and
// sends nothing, whatever the stereo mode, and a mode set by the host is shown, never taken for
// the user's click. Read at the wire (the simulated unit's log).

#include "EditorFixture.h"

#include "model/ChannelParameters.h"
#include "model/StateSync.h"

#include <map>
#include <thread>

namespace
{
using Messages = std::vector<std::pair<int, int>>;

const char* const stereoModes[] = { "dual_mono_button", "stereo_button", "mid_side_button" };

struct EditorOverASession : EditorFixture
{
    /** The unit open and its state taken over by a panel opened and closed again, so that a
        panel opened after it neither opens the unit nor asks for its state. */
    void SetUp() override
    {
        EditorFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE (openEditorWithUnitOpen());

        bool fetched = false;
        bool taken = false;
        {
            const StateFetchWatch watch (processor->getSession(), [&fetched] (bool, const juce::String&)
                                         { fetched = true; });
            taken = pumpUntil ([&]
                               { return fetched; });
        }
        ASSERT_TRUE (taken) << "the unit's state was never taken over";
        closeEditor();
        settle();
    }

    /** Gives the parameters a session: the stereo mode given, and each channel values of its
        own, the right channel's the (LO gain +6 dB, HI 16786 Hz) against a left LO gain
        of -3.5 dB. Each value goes to the unit as a host's would; the log is cleared after. */
    void setSession (const juce::String& mode)
    {
        for (const auto& stem : kx7::channelStemsInDeviceOrder())
        {
            for (const auto* channel : { kx7::leftChannel, kx7::rightChannel })
            {
                auto* parameter = tree().getParameter (kx7::channelParameterId (stem, channel));
                ASSERT_NE (parameter, nullptr) << stem;
                const bool isLeft = juce::String (channel) == kx7::leftChannel;
                const bool isSwitch = parameter->getNumSteps() == 2;
                parameter->setValueNotifyingHost (isSwitch ? (isLeft ? 0.0f : 1.0f) : (isLeft ? 0.25f : 0.75f));
            }
        }

        setValue ("gain_lo_left", -3.5f);
        setValue ("gain_lo_right", 6.0f);
        setValue ("hi_right", 16786.0f);

        // The modes turned off first: the unit is sent only the one that turns on.
        for (const auto* other : stereoModes)
            if (mode != other)
                setValue (other, 0.0f);

        setValue (mode, 1.0f);
        settle();
        bus.clearLog ("A1B2");
    }

    /** Every parameter's value, by id. */
    std::map<juce::String, float> parameterValues()
    {
        std::map<juce::String, float> values;

        for (int k = 0; k < wire::numParameters; ++k)
            values[kx7::parameterIdForIndex (k)] = value (kx7::parameterIdForIndex (k));

        return values;
    }

    void expectParametersAre (const std::map<juce::String, float>& expected, const char* when)
    {
        for (const auto& [id, v] : parameterValues())
            EXPECT_EQ (v, expected.at (id)) << id << " changed " << when;
    }

    /** The panel made and made visible, as a host's window shows it. (A window of its own on a
        display without a window manager is the plug-in host tests' part.) */
    void openAndShowEditor()
    {
        openEditor();
        editor->setVisible (true);
        editor->repaint();
        flushMessages();
    }

    /** The whole unit as a recall sends it from the parameters now: the mode that is on, then
        the left channel and the right one in the unit's order. */
    Messages wholeUnit()
    {
        Messages whole;

        for (int k = 34; k < wire::numParameters; ++k)
            if (value (kx7::parameterIdForIndex (k)) >= 0.5f)
                whole.emplace_back (k, 40);

        for (int k = 0; k < 34; ++k)
            whole.emplace_back (k, kx7::valueToStep (kx7::parameterIdForIndex (k), value (kx7::parameterIdForIndex (k)), tree()));

        return whole;
    }
};

struct OpeningTheEditor : EditorOverASession, testing::WithParamInterface<const char*>
{
};

TEST_P (OpeningTheEditor, OverASessionChangesNoParameterAndSendsNothing)
{
    const juce::String mode (GetParam());
    ASSERT_NO_FATAL_FAILURE (setSession (mode));
    const auto before = parameterValues();

    ASSERT_NO_FATAL_FAILURE (openAndShowEditor());
    EXPECT_EQ (withoutPeriodic (settle()), Messages {}) << "opening the panel over " << mode << " sent something";
    expectParametersAre (before, "by opening the panel");

    // The panel shows the session: its mode, and each channel its own values.
    for (const auto* each : stereoModes)
        EXPECT_EQ (button (each).getToggleState(), mode == each) << each;

    EXPECT_EQ (frontPanel().leftPanel.findKnob ("gain_lo")->getValue(), -3.5);
    EXPECT_EQ (frontPanel().rightPanel.findKnob ("gain_lo")->getValue(), 6.0);
    EXPECT_EQ (frontPanel().rightPanel.findKnob ("hi")->getValue(), (double) value ("hi_right"));

    // Closed and opened again, as a host does with a plug-in's window: still nothing.
    closeEditor();
    ASSERT_NO_FATAL_FAILURE (openAndShowEditor());
    EXPECT_EQ (withoutPeriodic (settle()), Messages {}) << "opening the panel again over " << mode << " sent something";
    expectParametersAre (before, "by opening the panel again");
}

INSTANTIATE_TEST_SUITE_P (StereoModes, OpeningTheEditor, testing::ValuesIn (stereoModes));

// A host's automation turns stereo on from its own thread while the panel is open: the unit is
// sent the mode, as it is without a panel, and nothing else; no other parameter moves.
TEST_F (EditorOverASession, StereoTurnedOnByTheHostIsShownAndCopiesNothing)
{
    ASSERT_NO_FATAL_FAILURE (setSession ("dual_mono_button"));
    ASSERT_NO_FATAL_FAILURE (openAndShowEditor());
    settle();
    bus.clearLog ("A1B2");
    auto expected = parameterValues();
    expected["stereo_button"] = 1.0f;

    std::thread host ([this]
                      { setValue ("stereo_button", 1.0f); });
    host.join();
    ASSERT_TRUE (pumpUntil ([&]
                            { return button ("stereo_button").getToggleState(); }));

    EXPECT_EQ (withoutPeriodic (settle()), (Messages { { 35, 40 } }));
    expectParametersAre (expected, "when the host turned stereo on");
    EXPECT_EQ (frontPanel().rightPanel.findKnob ("gain_lo")->getValue(), 6.0);

    // And turned off again: the panel stops linking the channels. The mode off is not sent, but
    // the unit, which went to stereo, is told the one mode left on, dual mono.
    bus.clearLog ("A1B2");
    std::thread hostAgain ([this]
                           { setValue ("stereo_button", 0.0f); });
    hostAgain.join();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! button ("stereo_button").getToggleState(); }));
    frontPanel().leftPanel.findKnob ("gain_lo")->setValue (2.0, juce::sendNotificationSync);
    EXPECT_EQ (frontPanel().rightPanel.findKnob ("gain_lo")->getValue(), 6.0) << "the channels are still linked on screen";
    EXPECT_EQ (withoutPeriodic (settle()), (Messages { { 34, 40 }, { 3, kx7::valueToStep ("gain_lo_left", 2.0f, tree()) } }));
}

// The user's own action still copies: the stereo button pressed from the keyboard, over a
// stereo session, copies the left channel onto the right one and sends it.
TEST_F (EditorOverASession, TheUsersKeyOnTheStereoButtonCopiesLeftOntoRight)
{
    ASSERT_NO_FATAL_FAILURE (setSession ("stereo_button"));
    ASSERT_NO_FATAL_FAILURE (openAndShowEditor());
    ASSERT_EQ (withoutPeriodic (settle()), Messages {});
    bus.clearLog ("A1B2");

    // As the focused button is given the key (the button hides the component's public handler).
    auto& focused = static_cast<juce::Component&> (button ("stereo_button"));
    EXPECT_TRUE (focused.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_right") == -3.5f; }));

    for (const auto& stem : kx7::channelStemsInDeviceOrder())
        EXPECT_EQ (value (kx7::channelParameterId (stem, kx7::rightChannel)), value (kx7::channelParameterId (stem, kx7::leftChannel))) << stem;

    Messages rightChannel;

    for (int k = 17; k < 34; ++k)
        rightChannel.emplace_back (k, kx7::valueToStep (kx7::parameterIdForIndex (k), value (kx7::parameterIdForIndex (k)), tree()));

    EXPECT_EQ (withoutPeriodic (settle()), rightChannel);
}

// The session restored while the panel is open (a host's undo, or loading a snapshot): the
// recall sends the session whole, its right channel its own, and sends it once.
TEST_F (EditorOverASession, AStereoSessionRestoredUnderThePanelReachesTheUnitAsSaved)
{
    ASSERT_NO_FATAL_FAILURE (setSession ("stereo_button"));
    const auto session = parameterValues();
    juce::MemoryBlock block;
    processor->getStateInformation (block);

    // The panel open over another setting: dual mono, and the right channel at the left's values.
    setValue ("stereo_button", 0.0f);
    setValue ("dual_mono_button", 1.0f);
    processor->getBridge().changeWithoutSending ([this]
                                                 { copyLeftToRight (tree()); });
    processor->getBridge().sendChannel (kx7::rightChannel);
    ASSERT_NO_FATAL_FAILURE (openAndShowEditor());
    settle();
    bus.clearLog ("A1B2");

    processor->setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (pumpUntil ([&]
                            { return received().size() >= 35; }))
        << "the recall did not reach the unit";
    expectParametersAre (session, "by the restore");
    EXPECT_EQ (withoutPeriodic (settle()), wholeUnit());

    const auto unit = bus.state ("A1B2");
    ASSERT_TRUE (unit.has_value());
    EXPECT_EQ ((int) unit->steps[20], 0x20) << "the unit's LO gain right is not the session's +6 dB";
    EXPECT_TRUE (button ("stereo_button").getToggleState());
}
} // namespace
