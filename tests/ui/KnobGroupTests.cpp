/*
 * Sets up one group of ten knobs on a bare parent component, attaches it to the right channel of a
 * real parameter tree, and checks what each knob then shows. A table gives the expected caption,
 * colours, arc mode and value text of each knob. After that one parameter is changed through the
 * tree, to show that the change reaches the knob and both listeners given at set-up.
 */
#include "support/ParameterTree.h"
#include "model/ChannelParameters.h"
#include "ui/KnobGroup.h"

#include <gtest/gtest.h>

namespace
{
struct KnobGroupTest : testing::Test
{
    ParameterTree processor;
    juce::AudioProcessorValueTreeState& tree = processor.getParameterTree();
    juce::Component parent;
    // Declared last, so it is destroyed first, while the parent and the tree it refers to still
    // exist.
    KnobGroup knobs { tree };
};

struct CountingListener final : juce::Slider::Listener
{
    void sliderValueChanged (juce::Slider* slider) override { moved.add (slider->getName()); }
    // Keeps repeats, so a knob that notified twice for one change would fail the comparison with a
    // single name.
    juce::StringArray moved;
};

TEST_F (KnobGroupTest, CaptionsSuffixesAndColoursOfTheTenKnobs)
{
    CountingListener panel, editor;
    knobs.setUpKnobs (&panel, &editor, &parent);
    // Knobs are named without a channel; this call picks it, so that "gain_input" follows the
    // parameter "gain_input_right".
    knobs.attachKnobs (kx7::rightChannel);

    struct Expected
    {
        const char* name;
        const char* caption;
        juce::uint32 colour;
        int arcMode;
        const char* text;
    };

    // The text box shows the parameter's own text and the knob's unit.
    const Expected table[] = {
        { "lo", "LO", 0xFFF37B8A, 3, "100 Hz" },
        { "mid", "MID", 0xFF5CC0B1, 3, "200 Hz" },
        { "hi", "HI", 0xFFD3B8D9, 3, "10.1 kHz" },
        { "gain_lo", "", 0xFFF37B8A, 2, "0.0 dB" },
        { "gain_mid", "", 0xFF5CC0B1, 2, "0.0 dB" },
        { "gain_hi", "", 0xFFD3B8D9, 2, "0.0 dB" },
        { "gain_input", "INPUT", 0xFFFFFFFF, 2, "0 dB" },
        { "gain_output", "OUTPUT", 0xFFFFFFFF, 2, "0 dB" },
        { "lo_cut", "LO CUT", 0xFFFFFFFF, 1, "100 Hz" },
        { "hi_cut", "HI CUT", 0xFFFFFFFF, 0, "8.0 kHz" },
    };

    for (const auto& row : table)
    {
        auto* knob = knobs.findKnob (row.name);
        ASSERT_NE (knob, nullptr) << row.name;
        auto* caption = knobs.findCaption (row.name);
        ASSERT_NE (caption, nullptr) << row.name;

        EXPECT_EQ (caption->getText(), row.caption) << row.name;
        EXPECT_EQ (caption->getAttachedComponent(), knob) << row.name;
        // Only a caption with text takes its knob's colour: "LO" is 0xFFF37B8A, while the empty
        // caption of gain_lo stays white although its knob has that same colour.
        EXPECT_EQ (caption->findColour (juce::Label::textColourId), juce::Colour (row.caption[0] != 0 ? row.colour : 0xFFFFFFFF)) << row.name;

        // The cast gives null if the knob has fallen back to a look of another type.
        const auto* look = dynamic_cast<KnobLookAndFeel*> (&knob->getLookAndFeel());
        ASSERT_NE (look, nullptr) << row.name;
        EXPECT_EQ (look->knobColour, juce::Colour (row.colour)) << row.name;
        EXPECT_EQ (look->arcMode, row.arcMode) << row.name;

        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (knob->getTextFromValue (knob->getValue()), row.text) << row.name;
        EXPECT_EQ (knob->getParentComponent(), &parent);
    }

    // Attached to the right channel: the tree moves the knob, and both listeners hear it.
    panel.moved.clear();
    // Both lists are emptied after the attachment, which may itself move knobs, so that they hold
    // only the change made below.
    editor.moved.clear();
    auto* parameter = tree.getParameter ("gain_input_right");
    // The host call takes a value from 0 to 1, so 7 dB is converted through the parameter's own
    // range first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (7.0f));
    EXPECT_EQ (knobs.findKnob ("gain_input")->getValue(), 7.0);
    EXPECT_EQ (panel.moved, juce::StringArray ("gain_input"));
    EXPECT_EQ (editor.moved, juce::StringArray ("gain_input"));

    // Attached knobs take the parameter's range, not the rough one given before.
    EXPECT_EQ (knobs.findKnob ("hi")->getMaximum(), 25000.0);
    EXPECT_EQ (knobs.findKnob ("gain_hi")->getInterval(), 0.5);
}
} // namespace
