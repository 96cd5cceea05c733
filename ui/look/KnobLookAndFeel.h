#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws the panel's rotary knobs: a track ring, a flat body, a pointer and a value arc
    in the knob's colour, and gives the slider a text box in that colour.

    The arc mode says where the value arc starts:
    0 at the end of the rotary range (the arc grows down from the maximum),
    1 at the start (it grows up from the minimum),
    2 at the middle (it grows to either side of the centre),
    any other value: no value arc.
*/
class KnobLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    /** Creates a look with the colour of the pointer, arc and text, and the arc mode. */
    KnobLookAndFeel (juce::Colour knobColour, int arcMode);
    ~KnobLookAndFeel() override;

    /** Draws the knob within (x, y, width, height) at the given position of its range. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

    /** Returns a new label, owned by the caller, whose text is drawn in the knob's colour. */
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    /** The colour of the pointer, the value arc and the text box's text. */
    const juce::Colour knobColour;

    /** Where the value arc starts; see the class description. */
    const int arcMode;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobLookAndFeel)
};
