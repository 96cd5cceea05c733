#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** For picture buttons that show nothing but their picture: the button background is
    left out entirely, whatever the button's style.
*/
class ButtonLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ButtonLookAndFeel();
    ~ButtonLookAndFeel() override;

    /** Draws nothing. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonLookAndFeel)
};
