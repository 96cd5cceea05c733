#include "DeviceFixture.h"

#include "model/StateSync.h"
#include "model/DeviceIndexMap.h"

namespace
{
// The controls of both channels and the stereo modes, attached to their parameters as the channel
// panels and the editor attach them: they only edit parameters, and the bridge sends.
struct HeadlessPanel final
{
    explicit HeadlessPanel (juce::AudioProcessorValueTreeState& tree)
    {
        for (const auto& id : kx7::parameterIds())
        {
            if (dynamic_cast<juce::AudioParameterBool*> (tree.getParameter (id)) != nullptr)
            {
                auto& button = *buttons.add (new juce::ToggleButton());
                button.setName (id);
                buttonAttachments.add (new juce::AudioProcessorValueTreeState::ButtonAttachment (tree, id, button));
            }
            else
            {
                auto& slider = *sliders.add (new juce::Slider());
                slider.setName (id);
                sliderAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (tree, id, slider));
            }
        }
    }

    ~HeadlessPanel()
    {
        sliderAttachments.clear();
        buttonAttachments.clear();
    }

    juce::Slider& slider (const juce::String& id)
    {
        for (auto* s : sliders)
            if (s->getName() == id)
                return *s;

        throw std::runtime_error ("no slider " + id.toStdString());
    }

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
        panel = std::make_unique<HeadlessPanel> (tree());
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

TEST_F (StateSync, TheUnitsStateMovesExactlyTheControlsThatDifferAndNothingIsSentBack)
{
    // The unit's own state, set before it is opened: everything at the program's defaults but three controls.
    for (int k = 0; k < wire::numParameters; ++k)
    {
        const auto id = kx7::parameterIdForIndex (k);
        bus.turn ("A1B2", k, kx7::valueToStep (id, value (id), tree()));
    }

    bus.turn ("A1B2", 0, 40);  // lo_left 420 Hz
    bus.turn ("A1B2", 24, 0);  // gain_output_right -20
    bus.turn ("A1B2", 36, 40); // mid_side_button on, and so dual mono off: the unit has one mode
    auto expected = allValues();
    hid().setReadEnabled (true);
    openUnit();

    const auto moved = allValues();
    EXPECT_EQ (value ("lo_left"), 420.0f);
    EXPECT_EQ (value ("gain_output_right"), -20.0f);
    EXPECT_EQ (value ("mid_side_button"), 1.0f);
    EXPECT_EQ (value ("dual_mono_button"), 0.0f);
    EXPECT_EQ (panel->slider ("gain_output_right").getValue(), -20.0);

    for (size_t k = 0; k < moved.size(); ++k)
    {
        const auto id = kx7::parameterIds()[(int) k];

        if (id != "lo_left" && id != "gain_output_right" && id != "mid_side_button" && id != "dual_mono_button")
        {
            EXPECT_EQ (moved[k], expected[k]) << id;
        }
    }

    EXPECT_TRUE (settle().empty());
}

TEST_F (StateSync, SnapshotsOfTheWrongSizeOrWithBadStepsChangeNothing)
{
    const auto before = allValues();
    const auto apply = [this] (std::vector<juce::uint8> steps)
    {
        HidControlThread::StateAnswer answer;
        answer.steps = std::move (steps);
        processor->getBridge().applyUnitState (answer);
    };

    apply ({});
    apply ({ 3, 20 });
    apply (std::vector<juce::uint8> (36, 0));
    apply (std::vector<juce::uint8> (38, 0));
    EXPECT_EQ (allValues(), before);

    // A full state whose steps are all past 40 leaves every parameter as it is.
    apply (std::vector<juce::uint8> (37, 41));
    EXPECT_EQ (allValues(), before);
}

TEST_F (StateSync, ReadingStaysOnWithNoUnitAndNothingChanges)
{
    const auto before = allValues();
    hid().setReadEnabled (true);
    const auto fetched = fetches;
    bridge().fetchUnitState();
    ASSERT_TRUE (waitForFetch (fetched));
    EXPECT_FALSE (lastFetchAnswered);
    EXPECT_TRUE (hid().isReadEnabled());
    EXPECT_EQ (allValues(), before);
}

TEST_F (StateSync, TheStereoCopyIsSentWholeFromTheParameters)
{
    openUnit();
    setValue ("lo_left", 342.0f);
    setValue ("hi_cut_left", 26500.0f);
    setValue ("gain_input_left", -7.0f);
    setValue ("hi_switch_left", 1.0f);
    settle();
    bus.clearLog ("A1B2");

    // As the editor does when stereo is switched on: the copy itself sends nothing, the whole
    // right channel follows from its parameters, 17 messages in index order, 22 ms apart.
    bridge().changeWithoutSending ([this]
                                   { copyLeftToRight (tree()); });

    for (const auto& id : kx7::parameterIds())
    {
        if (id.endsWith ("_left"))
        {
            EXPECT_EQ (value (id.replace ("_left", "_right")), value (id)) << id;
        }
    }

    EXPECT_TRUE (settle().empty());
    bridge().sendChannel ("right");
    ASSERT_TRUE (waitForReceived (17));
    const auto sent = settle();
    ASSERT_EQ (sent.size(), 17u);

    for (int k = 0; k < 17; ++k)
        EXPECT_EQ (sent[(size_t) k], std::make_pair (17 + k, (int) bus.state ("A1B2")->steps[(size_t) k])) << k;

    EXPECT_EQ (unitSteps(), parameterSteps());
}

TEST_F (StateSync, AKnobTurnedOnTheUnitMovesTheControlAndSendsNothingBack)
{
    openUnit();
    hid().setReadEnabled (true);

    for (int step : { 5, 6, 7, 40, 0 })
        bus.turn ("A1B2", 20, step);

    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("gain_lo_right") == -10.0f && panel->slider ("gain_lo_right").getValue() == -10.0; }));
    EXPECT_TRUE (settle().empty());
}

TEST_F (StateSync, ADraggedKnobEndsOnTheUnitAtItsLastValue)
{
    openUnit();
    bus.clearLog ("A1B2");
    auto& knob = panel->slider ("gain_lo_left");

    for (double v : { 0.5, 1.0, 1.5 })
        knob.setValue (v, juce::sendNotificationSync);

    // Each change is sent, or overtaken by the next before it went: in order, ending on the last.
    const auto sent = settle();
    ASSERT_FALSE (sent.empty());
    EXPECT_EQ (sent.back(), std::make_pair (3, 23));
    EXPECT_TRUE (std::is_sorted (sent.begin(), sent.end()));

    for (const auto& s : sent)
        EXPECT_TRUE (s.first == 3 && s.second >= 21 && s.second <= 23);
}
} // namespace
