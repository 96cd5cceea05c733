#include "DeviceFixture.h"

#include "device/StateSync.h"
#include "model/DeviceIndexMap.h"

namespace
{
// The controls of both channels and the stereo modes, attached to their parameters and sending
// every change as the channel panels and the editor do.
struct HeadlessPanel final : private juce::Slider::Listener, private juce::Button::Listener
{
    HeadlessPanel (juce::AudioProcessorValueTreeState& tree, HidControlThread& hidThread) : hid (hidThread)
    {
        for (const auto& id : kx7::parameterIds())
        {
            const auto suffix = id.endsWith ("_left") ? juce::String ("left") : id.endsWith ("_right") ? juce::String ("right")
                                                                                                       : juce::String();
            const auto base = suffix.isEmpty() ? id : id.dropLastCharacters (suffix.length() + 1);

            if (dynamic_cast<juce::AudioParameterBool*> (tree.getParameter (id)) != nullptr)
            {
                auto& button = *buttons.add (new juce::ToggleButton());
                button.setName (base);
                button.getProperties().set ("suffix", suffix);
                button.addListener (this);
                buttonAttachments.add (new juce::AudioProcessorValueTreeState::ButtonAttachment (tree, id, button));
            }
            else
            {
                auto& slider = *sliders.add (new juce::Slider());
                slider.setName (base);
                slider.getProperties().set ("suffix", suffix);
                slider.addListener (this);
                sliderAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (tree, id, slider));
            }
        }
    }

    ~HeadlessPanel() override
    {
        sliderAttachments.clear();
        buttonAttachments.clear();
    }

    void sliderValueChanged (juce::Slider* slider) override
    {
        hid.sendSliderValue (*slider, slider->getProperties()["suffix"].toString(), 0);
    }

    void buttonClicked (juce::Button* button) override
    {
        const auto suffix = button->getProperties()["suffix"].toString();

        if (suffix.isNotEmpty())
            hid.sendButtonState (*button, suffix, 0);
        else if (button->getToggleState())
            hid.sendParameter (button->getName(), 1.0f, 0);
    }

    HidControlThread& hid;
    juce::OwnedArray<juce::Slider> sliders;
    juce::OwnedArray<juce::ToggleButton> buttons;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;
};

struct StateSync : DeviceFixture
{
    void SetUp() override
    {
        DeviceFixture::SetUp();
        panel = std::make_unique<HeadlessPanel> (tree(), hid());
    }

    void TearDown() override
    {
        panel = nullptr;
        DeviceFixture::TearDown();
    }

    std::vector<float> allValues()
    {
        std::vector<float> values;

        for (const auto& id : kx7::parameterIds())
            values.push_back (value (id));

        return values;
    }

    std::unique_ptr<HeadlessPanel> panel;
};

TEST_F (StateSync, ASnapshotMovesExactlyTheParametersThatDifferAndSendsThemBack)
{
    // The unit's own state, set before it is opened: everything at the app's defaults but three controls.
    for (int k = 0; k < kx7::numDeviceParameters; ++k)
    {
        const auto id = kx7::parameterIdForIndex (k);
        bus.turn ("A1B2", k, kx7::valueToStep (id, value (id), tree()));
    }

    bus.turn ("A1B2", 0, 40);  // lo_left 420 Hz
    bus.turn ("A1B2", 24, 0);  // gain_output_right -20
    bus.turn ("A1B2", 36, 40); // mid_side_button on
    openUnit();

    hid().setReadEnabled (true);
    applyStateSnapshot (hid().requestState(), tree());

    EXPECT_EQ (value ("lo_left"), 420.0f);
    EXPECT_EQ (value ("gain_output_right"), -20.0f);
    EXPECT_EQ (value ("mid_side_button"), 1.0f);

    auto sent = settle();
    std::sort (sent.begin(), sent.end());
    EXPECT_EQ (sent, (std::vector<std::pair<int, int>> { { 0, 40 }, { 24, 0 }, { 36, 40 } }));
}

TEST_F (StateSync, SnapshotsOfTheWrongSizeOrWithBadStepsChangeNothing)
{
    const auto before = allValues();

    applyStateSnapshot ({}, tree());
    applyStateSnapshot ({ 3, 20 }, tree());
    applyStateSnapshot (std::vector<juce::uint8> (36, 0), tree());
    applyStateSnapshot (std::vector<juce::uint8> (38, 0), tree());
    EXPECT_EQ (allValues(), before);

    // A full state whose steps are all past 40 leaves every parameter as it is.
    applyStateSnapshot (std::vector<juce::uint8> (37, 41), tree());
    EXPECT_EQ (allValues(), before);
}

TEST_F (StateSync, ReadingStaysOnWithNoUnitAndNothingChanges)
{
    const auto before = allValues();
    hid().setReadEnabled (true);
    applyStateSnapshot (hid().requestState(), tree());
    EXPECT_TRUE (hid().readEnabled.load());
    EXPECT_EQ (allValues(), before);
}

TEST_F (StateSync, CopyLeftToRightCopiesAllSeventeenAndSendsTheChangedOnes)
{
    openUnit();
    setValue ("lo_left", 342.0f);
    setValue ("hi_cut_left", 26500.0f);
    setValue ("gain_input_left", -7.0f);
    setValue ("hi_switch_left", 1.0f);
    settle();
    bus.clearLog ("A1B2");

    copyLeftToRight (tree());

    for (const auto& id : kx7::parameterIds())
    {
        if (id.endsWith ("_left"))
        {
            EXPECT_EQ (value (id.replace ("_left", "_right")), value (id)) << id;
        }
    }

    auto sent = settle();
    std::sort (sent.begin(), sent.end());
    EXPECT_EQ (sent, (std::vector<std::pair<int, int>> { { 17, 37 }, { 23, 13 }, { 26, 34 }, { 31, 40 } }));
}

TEST_F (StateSync, AKnobTurnedOnTheUnitMovesTheControlAndSendsNothingBack)
{
    openUnit();
    hid().setReadEnabled (true);

    for (int step : { 5, 6, 7, 40, 0 })
        bus.turn ("A1B2", 20, step);

    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_right") == -10.0f && panel->sliders[9]->getValue() == -10.0; }));
    EXPECT_TRUE (settle().empty());
}

TEST_F (StateSync, ADraggedKnobSendsOneMessagePerChange)
{
    openUnit();
    auto* knob = panel->sliders[6]; // gain_lo_left
    ASSERT_EQ (knob->getName(), "gain_lo");

    for (double v : { 0.5, 1.0, 1.5 })
        knob->setValue (v, juce::sendNotificationSync);

    ASSERT_TRUE (waitForReceived (3));
    EXPECT_EQ (received(), (std::vector<std::pair<int, int>> { { 3, 21 }, { 3, 22 }, { 3, 23 } }));
}
} // namespace
