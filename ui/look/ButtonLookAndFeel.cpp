/*
 * The empty override stops LookAndFeel_V4 painting its button background behind the picture.
 */
#include "ui/look/ButtonLookAndFeel.h"

ButtonLookAndFeel::ButtonLookAndFeel() = default;

ButtonLookAndFeel::~ButtonLookAndFeel() = default;

void ButtonLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool)
{
}
