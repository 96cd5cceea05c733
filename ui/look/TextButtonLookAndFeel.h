#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The rounded background of the panel's text and icon buttons.

    The fill is the panel's control colour, lighter while the pointer is over the button
    and lighter still while it is pressed; a button that is on gets a thicker white outline.
    Corners on a connected edge are square, so grouped buttons sit flush. The colour set
    on the button itself is ignored: every button on the panel looks the same.
*/
class TextButtonLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    TextButtonLookAndFeel();
    ~TextButtonLookAndFeel() override;

    /** Draws the rounded fill and outline for the button's current state. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextButtonLookAndFeel)
};
