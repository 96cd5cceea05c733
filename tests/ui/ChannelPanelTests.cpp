#include "PanelFixture.h"
#include "support/ParameterTree.h"
#include "ui/FrontPanelLayout.h"

#include "model/DeviceIndexMap.h"
#include "model/ParameterCatalogue.h"

namespace
{
using ChannelPanelTest = PanelFixture;

//==============================================================================
TEST_F (ChannelPanelTest, ControlsSitWhereTheFrontPanelHasThemAndTheRightStripIsTheLeftMoved)
{
    makePanels (nullptr);

    // Each name appears twice among the parent's children: once per strip, left strip first.
    for (const auto& [name, bounds] : frontPanel::strip)
    {
        std::vector<juce::Rectangle<int>> found;

        for (auto* child : parent.getChildren())
            if (child->getName() == name)
                found.push_back (child->getBounds());

        ASSERT_EQ (found.size(), 2u) << name;
        EXPECT_EQ (found[0], bounds) << name;
        EXPECT_EQ (found[1], bounds.translated (frontPanel::rightStripOffset, 0)) << name;
    }

    EXPECT_EQ (right->presetBox.getBounds(), juce::Rectangle<int> (735, 5, 200, 25));
    EXPECT_EQ (right->hiCutSwitch.getBounds(), juce::Rectangle<int> (890, 593, 50, 25));

    for (auto& knob : left->knobs.sliders)
    {
        auto* caption = left->knobs.findCaption (knob.getName());
        ASSERT_NE (caption, nullptr);
        EXPECT_TRUE (caption->isVisible());
        EXPECT_EQ (caption->getBottom(), knob.getY()) << knob.getName() << ": the caption sits on top of its knob";
    }
}

TEST_F (ChannelPanelTest, SeventeenControlsPerStripEachBoundToItsOwnChannel)
{
    makePanels (nullptr);

    for (auto* panel : { left.get(), right.get() })
    {
        juce::StringArray names;

        for (auto& knob : panel->knobs.sliders)
            names.add (knob.getName());

        for (auto* button : panel->getSwitches())
            names.add (button->getName());

        EXPECT_EQ (names, kx7::channelStemsInDeviceOrder());
    }

    // Every left parameter to its top: the left strip follows, the right one does not move.
    const auto rightBefore = std::make_pair (right->findKnob ("gain_hi")->getValue(), right->inButton.getToggleState());

    for (const auto& stem : kx7::channelStems())
        tree().getParameter (kx7::channelParameterId (stem, kx7::leftChannel))->setValueNotifyingHost (1.0f);

    for (auto& knob : left->knobs.sliders)
        EXPECT_EQ (knob.getValue(), tree().getParameter (kx7::channelParameterId (knob.getName(), kx7::leftChannel))->convertFrom0to1 (1.0f))
            << knob.getName();

    for (auto* button : left->getSwitches())
        EXPECT_TRUE (button->getToggleState()) << button->getName();

    EXPECT_EQ (std::make_pair (right->findKnob ("gain_hi")->getValue(), right->inButton.getToggleState()), rightBefore);

    // The switches' own look: text switches read IN and INS, and nothing toggles but the seven.
    EXPECT_EQ (left->inButton.getButtonText(), "IN");
    EXPECT_EQ (left->insButton.getButtonText(), "INS");

    for (auto* button : { &left->presetButtonLeft, &left->presetButtonRight, &left->savePresetButton, &left->linkButton, &left->divider })
        EXPECT_FALSE (button->getClickingTogglesState()) << button->getName();
}

//==============================================================================
TEST_F (ChannelPanelTest, TakingTheFirstPresetLoadsItIntoBothChannelsAndSendsNothing)
{
    writePreset ("Warm", 3.0f);
    writePreset ("air", 1.0f);
    writePreset ("Bass", 2.0f);

    makePanels (&session());
    takeFirstPresets();

    ASSERT_TRUE (pumpUntil ([&]
                            { return left->presetBox.getText() == "air" && right->presetBox.getText() == "air"
                                     && value ("gain_lo_left") == 1.0f && value ("gain_lo_right") == 1.0f; }));

    EXPECT_EQ (left->presetBox.getNumItems(), 3);
    EXPECT_EQ (left->presetBox.getItemText (1), "Bass");
    EXPECT_EQ (left->knobs.findKnob ("gain_lo")->getValue(), 1.0);
    EXPECT_TRUE (left->hiCutSwitch.getToggleState());

    // A unit that holds the same values: the boxes keep showing the preset, and nothing was
    // sent at start.
    openUnitHoldingTheScreen();
    EXPECT_TRUE (receivedBeforeMarker().empty()) << "the first preset is not sent to the unit";
    EXPECT_EQ (left->presetBox.getText(), "air");

    // From then on the box loads and sends.
    right->presetBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (value ("gain_lo_right"), 3.0f);
    ASSERT_TRUE (waitForReceived (kx7::numChannelParameters + 1));
    EXPECT_EQ (indices (received()).back(), 33);
}

TEST_F (ChannelPanelTest, WithAUnitChosenTheScreenStartsFromTheUnitAndABoxShowsOnlyAPresetItsChannelHolds)
{
    writePreset ("Air", 1.0f);

    // The right channel of the unit holds Air; the left one does not (mid at 1500 Hz, gain_lo 4 dB).
    {
        ParameterTree air;
        PresetStore (air.state, presetFolder).loadPreset ("Air", kx7::rightChannel);

        for (int k = 17; k < 34; ++k)
        {
            const auto id = kx7::parameterIdForIndex (k);
            bus.turn ("A1B2", k, kx7::valueToStep (id, air.state.getRawParameterValue (id)->load(), air.state));
        }
    }

    bus.turn ("A1B2", 3, 28);
    bus.turn ("A1B2", 1, kx7::tablePosition (kx7::midFrequencyTable, 1500));

    const auto before = fetches;
    hid().refreshDeviceList();
    hid().chooseUnit ("A1B2");
    makePanels (&session());
    ASSERT_TRUE (waitForFetch (before));
    drainMessages();

    // As the editor does once the unit's state is in.
    left->showPresetOnlyIfHeld();
    right->showPresetOnlyIfHeld();

    EXPECT_EQ (value ("gain_lo_left"), 4.0f) << "the unit's own setting, not the preset's";
    EXPECT_EQ (value ("mid_left"), 1500.0f);
    EXPECT_EQ (value ("gain_lo_right"), 1.0f);
    EXPECT_EQ (left->presetBox.getSelectedId(), 0) << "the left channel does not hold Air";
    EXPECT_EQ (right->presetBox.getText(), "Air");
    EXPECT_TRUE (settle().empty()) << "nothing of the unit's state is sent back";
}

TEST_F (ChannelPanelTest, AStepPutsTheWholeChannelOnTheWireInOrderPacedAndNothingElse)
{
    writePreset ("Air", 1.0f);
    writePreset ("Bass", -2.0f);
    makePanels (&session());
    takeFirstPresets();
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_right") == 1.0f; }));
    openUnitHoldingTheScreen();

    // Move the right channel away from both presets, then step right from Air to Bass.
    right->findKnob ("gain_input")->setValue (12.0, juce::sendNotificationSync);
    right->loSwitch.setToggleState (false, juce::sendNotificationSync);
    ASSERT_TRUE (waitForReceived (2));
    bus.clearLog ("A1B2");

    right->presetButtonRight.triggerClick();

    ASSERT_TRUE (waitForReceived (kx7::numChannelParameters));
    const auto sent = receivedBeforeMarker();
    EXPECT_EQ (indices (sent), channelIndices (17)) << "exactly the right channel, once each, in the unit's order";
    EXPECT_EQ (right->presetBox.getText(), "Bass");
    EXPECT_EQ (value ("gain_lo_right"), -2.0f);
    EXPECT_EQ (value ("gain_lo_left"), 1.0f);

    // The value sent for gain_lo is Bass's, which the load put into the tree before sending.
    EXPECT_EQ (sent[3].second, kx7::valueToStep ("gain_lo_right", -2.0f, tree()));

    const auto times = receivedTimes();
    ASSERT_GE (times.size(), (size_t) kx7::numChannelParameters + 1);

    for (size_t i = 1; i <= (size_t) kx7::numChannelParameters; ++i)
        EXPECT_GE (times[i].second - times[i - 1].second, 22000) << "report " << i << " came too soon after the one before";
}

TEST_F (ChannelPanelTest, StepsWrapResetReloadsAndAnEmptyFolderStillSends)
{
    writePreset ("Air", 1.0f);
    writePreset ("Bass", 2.0f);
    writePreset ("Warm", 3.0f);
    makePanels (&session());
    takeFirstPresets();
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 1.0f; }));
    openUnitHoldingTheScreen();

    const auto press = [&] (juce::Button& button, float expectedGainLo, const juce::String& expectedText)
    {
        receivedBeforeMarker(); // lets what went before reach the unit
        bus.clearLog ("A1B2");
        button.triggerClick();
        ASSERT_TRUE (waitForReceived (kx7::numChannelParameters)) << button.getName();
        EXPECT_EQ (indices (receivedBeforeMarker()), channelIndices (0)) << button.getName();
        EXPECT_EQ (value ("gain_lo_left"), expectedGainLo) << button.getName();
        EXPECT_EQ (left->presetBox.getText(), expectedText) << button.getName();
    };

    press (left->presetButtonLeft, 3.0f, "Warm");
    press (left->presetButtonRight, 1.0f, "Air");
    press (left->presetButtonRight, 2.0f, "Bass");

    left->findKnob ("gain_lo")->setValue (-8.0, juce::sendNotificationSync);
    press (left->linkButton, 2.0f, "Bass");

    // With the folder emptied the steps load nothing, deselect the box, and still send.
    for (auto& file : presetFolder.findChildFiles (juce::File::findFiles, false))
        file.deleteFile();

    left->findKnob ("gain_lo")->setValue (-8.0, juce::sendNotificationSync);
    press (left->presetButtonRight, -8.0f, {});
    EXPECT_EQ (left->presetBox.getSelectedId(), 0);
}

TEST_F (ChannelPanelTest, ChangesFromTheUnitAreNotEchoedButUserChangesGoAtOnce)
{
    startUp (&session());

    hid().setReadEnabled (true);
    bus.turn ("A1B2", 20, 0);  // gain_lo_right to -10 dB
    bus.turn ("A1B2", 27, 40); // in_button_right on
    ASSERT_TRUE (pumpUntil ([&]
                            { return right->findKnob ("gain_lo")->getValue() == -10.0 && right->inButton.getToggleState(); }));
    EXPECT_TRUE (receivedBeforeMarker().empty()) << "the unit's own change went back to it";
    hid().setReadEnabled (false);
    bus.clearLog ("A1B2");

    // A click flips the switch and sends it; so does its parameter set from elsewhere.
    left->inButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return left->inButton.getToggleState(); }));
    tree().getParameter ("ins_button_left")->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (left->insButton.getToggleState());
    left->findKnob ("gain_mid")->setValue (4.0, juce::sendNotificationSync);

    // Changes made together go out together, each index once, in the unit's order.
    auto sent = receivedBeforeMarker();
    std::sort (sent.begin(), sent.end());
    EXPECT_EQ (sent, (std::vector<std::pair<int, int>> { { 4, kx7::valueToStep ("gain_mid_left", 4.0f, tree()) },
                                                         { 10, kx7::valueToStep ("in_button_left", 1.0f, tree()) },
                                                         { 11, kx7::valueToStep ("ins_button_left", 1.0f, tree()) } }));
}

TEST_F (ChannelPanelTest, AFreshStartSendsTheEffectiveDefaultsSteps)
{
    startUp (&session());

    left->sendWholeChannel();
    const auto sent = receivedBeforeMarker();
    ASSERT_EQ (indices (sent), channelIndices (0));

    // A frequency parameter that answered its declared default would send a value that is no
    // step of its table, which goes out as step 0.
    for (const auto& [index, step] : sent)
    {
        const auto* row = kx7::parameterAtIndex (index);

        if (row->table != nullptr)
        {
            EXPECT_EQ (step, kx7::tablePosition (*row->table, (int) value (row->id))) << row->id;
        }
    }

    EXPECT_EQ (sent[2].second, kx7::tablePosition (kx7::hiFrequencyTable, 10112)) << "hi_left starts at 10112 Hz";
}

TEST_F (ChannelPanelTest, APanelOnlyEditsParametersAndWithoutABridgeSendsNoWholeChannel)
{
    startUp (nullptr);

    left->sendWholeChannel();
    left->findKnob ("lo")->setValue (420.0, juce::sendNotificationSync);
    right->hiSwitch.triggerClick();
    right->presetButtonRight.triggerClick();
    drainMessages();

    // The two edits reach the unit through the tree, as any parameter change does; the panel
    // itself sends nothing.
    EXPECT_EQ (receivedBeforeMarker(), (std::vector<std::pair<int, int>> { { 0, kx7::valueToStep ("lo_left", 420.0f, tree()) },
                                                                           { 31, 40 } }));
    EXPECT_EQ (value ("lo_left"), 420.0f) << "the screen and the tree still work";
    EXPECT_EQ (value ("hi_switch_right"), 1.0f);
}

//==============================================================================
TEST_F (ChannelPanelTest, SavingOnOneChannelLeavesTheOtherChannelAlone)
{
    writePreset ("Air", 1.0f);
    writePreset ("Bass", 2.0f);
    makePanels (&session());
    takeFirstPresets();
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 1.0f && value ("gain_lo_right") == 1.0f; }));
    openUnitHoldingTheScreen();

    // Unsaved work on the right, and a setting on the left worth saving.
    right->findKnob ("gain_mid")->setValue (-4.0, juce::sendNotificationSync);
    left->findKnob ("gain_hi")->setValue (6.0, juce::sendNotificationSync);
    ASSERT_TRUE (waitForReceived (2));
    bus.clearLog ("A1B2");

    // Typed with an extension, in another folder: the preset still goes into the preset folder.
    const auto elsewhere = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Bright.txt");
    left->saveChosenFile (elsewhere, right->presetBox);

    EXPECT_TRUE (presetFolder.getChildFile ("Bright.preset").existsAsFile());
    EXPECT_FALSE (elsewhere.exists());
    ASSERT_TRUE (waitForReceived (kx7::numChannelParameters));
    EXPECT_EQ (indices (receivedBeforeMarker()), channelIndices (0)) << "the saving channel is sent; the other is not";

    EXPECT_EQ (left->presetBox.getText(), "Bright");
    EXPECT_EQ (right->presetBox.getText(), "Air");
    EXPECT_EQ (right->presetBox.getNumItems(), 3);
    EXPECT_EQ (right->presetBox.getItemText (2), "Bright");
    EXPECT_EQ (value ("gain_mid_right"), -4.0f) << "the right channel's unsaved change is kept";
    EXPECT_EQ (value ("gain_hi_left"), 6.0f);
    EXPECT_TRUE (saveFailures.empty());
}

TEST_F (ChannelPanelTest, AFailedSaveIsReportedAndLoadsNothing)
{
    writePreset ("Air", 1.0f);
    makePanels (&session());
    takeFirstPresets();
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_left") == 1.0f; }));
    openUnitHoldingTheScreen();
    left->findKnob ("gain_lo")->setValue (5.0, juce::sendNotificationSync);
    ASSERT_TRUE (waitForReceived (1));
    bus.clearLog ("A1B2");

    const auto longName = juce::String::repeatedString ("n", 300);
    left->saveChosenFile (presetFolder.getChildFile (longName), right->presetBox);
    drainMessages();

    ASSERT_EQ (saveFailures.size(), 1u);
    EXPECT_TRUE (saveFailures[0].contains (longName + ".preset")) << saveFailures[0];
    EXPECT_TRUE (saveFailures[0].contains ("long")) << "the system's reason: " << saveFailures[0];
    EXPECT_EQ (left->presetBox.getSelectedId(), 0);
    EXPECT_EQ (right->presetBox.getText(), "Air");
    EXPECT_EQ (value ("gain_lo_left"), 5.0f);
    EXPECT_TRUE (receivedBeforeMarker().empty());
}

TEST_F (ChannelPanelTest, ReplacingAPresetIsAskedFirst)
{
    writePreset ("Bass", 2.0f);
    makePanels (nullptr);
    pumpUntil ([&]
               { return value ("gain_lo_left") == 2.0f; });
    left->findKnob ("gain_lo")->setValue (-6.0, juce::sendNotificationSync);

    std::function<void()> replace;
    juce::String question;
    left->askBeforeReplacing = [&] (const juce::String& q, std::function<void()> r)
    {
        question = q;
        replace = std::move (r);
    };

    // "Bass" typed without its extension names the existing preset.
    left->saveChosenFile (presetFolder.getChildFile ("Bass"), right->presetBox);
    ASSERT_TRUE (replace != nullptr);
    EXPECT_TRUE (question.contains ("Bass"));

    const auto reloadBass = [&]
    {
        PresetStore store (tree(), presetFolder);
        store.loadPreset ("Bass", kx7::rightChannel);
        return value ("gain_lo_right");
    };

    EXPECT_EQ (reloadBass(), 2.0f) << "not replaced before the answer";
    replace();
    EXPECT_EQ (reloadBass(), -6.0f);

    // The dialog has already asked about the very file, so no second question.
    replace = nullptr;
    left->saveChosenFile (presetFolder.getChildFile ("Bass.preset"), right->presetBox);
    EXPECT_TRUE (replace == nullptr);

    // A cancelled dialog saves nothing.
    left->saveChosenFile ({}, right->presetBox);
    EXPECT_EQ (presetFolder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (ChannelPanelTest, StripsSetUpAndGoneChangeNoParameter)
{
    // A plug-in's window is made and closed at any time: its strips show what the channels
    // hold and load nothing, at once or later.
    writePreset ("Air", 1.0f);
    makePanels (&session());
    EXPECT_EQ (parent.getNumChildComponents(), 2 * (5 + 10 + 10 + 7 + 1));
    drainMessages();
    EXPECT_EQ (left->presetBox.getSelectedId(), 0);
    EXPECT_EQ (right->presetBox.getSelectedId(), 0);

    right = nullptr;
    left = nullptr;
    drainMessages();

    EXPECT_EQ (parent.getNumChildComponents(), 0) << "the strips take their controls out of the parent";
    EXPECT_EQ (value ("gain_lo_left"), 0.0f);
    EXPECT_EQ (value ("gain_lo_right"), 0.0f);
}

//==============================================================================
TEST_F (ChannelPanelTest, BothStripsRenderedAtTheWindowSize)
{
    writePreset ("Air", 1.0f);
    makePanels (nullptr);
    takeFirstPresets();
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_right") == 1.0f; }));

    const auto image = parent.createComponentSnapshot (parent.getLocalBounds());
    const auto file = juce::File (KX7_BUILD_DIR).getChildFile ("channel-panels.png");
    file.deleteFile();

    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    std::cout << "channel strips: " << file.getFullPathName() << std::endl;

    // Every control paints something inside its own bounds and nothing is drawn off the window.
    const auto background = juce::Colour (0xFF2B2B2B);

    for (auto* child : parent.getChildren())
    {
        const auto area = child->getBounds().getIntersection (parent.getLocalBounds());
        ASSERT_EQ (area, child->getBounds()) << child->getName();

        if (dynamic_cast<juce::Label*> (child) != nullptr)
            continue; // the gain captions are empty by design

        bool drawn = false;

        for (int y = area.getY(); y < area.getBottom() && ! drawn; ++y)
            for (int x = area.getX(); x < area.getRight() && ! drawn; ++x)
                drawn = image.getPixelAt (x, y) != background;

        EXPECT_TRUE (drawn) << child->getName() << " at " << area.toString();
    }
}
} // namespace
