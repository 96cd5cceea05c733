/*
 * Paints a button's background from its toggle, hover, press and connection states, keeping
 * nothing between calls. The fill goes down first and the outline over it, either as a plain
 * rounded rectangle for a lone button or as a path with chosen corners for a grouped one.
 */
#include "ui/look/TextButtonLookAndFeel.h"

#include "ui/look/Palette.h"

TextButtonLookAndFeel::TextButtonLookAndFeel() = default;

TextButtonLookAndFeel::~TextButtonLookAndFeel() = default;

void TextButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    constexpr float cornerSize = 6.0f;

    // Half a pixel in, so a 1-pixel outline lands on whole pixels.
    const juce::Rectangle<float> bounds (0.5f, 0.5f,
                                         (float) juce::jmax (0, button.getWidth() - 1),
                                         (float) juce::jmax (0, button.getHeight() - 1));

    const auto isOn = button.getToggleState();
    const auto outlineColour = isOn ? juce::Colours::white : juce::Colours::black;
    const auto outlineThickness = isOn ? 2.0f : 1.0f;

    auto fillColour = palette::control;

    // Pressed is tested first: a pressed button is usually highlighted too, and the stronger shade
    // must win.
    if (shouldDrawButtonAsDown)
        fillColour = fillColour.contrasting (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        fillColour = fillColour.contrasting (0.05f);

    g.setColour (fillColour);

    const auto left = button.isConnectedOnLeft();
    const auto right = button.isConnectedOnRight();
    const auto top = button.isConnectedOnTop();
    const auto bottom = button.isConnectedOnBottom();

    if (! (left || right || top || bottom))
    {
        g.fillRoundedRectangle (bounds, cornerSize);
        g.setColour (outlineColour);
        g.drawRoundedRectangle (bounds, cornerSize, outlineThickness);
        return;
    }

    juce::Path shape;
    // The flags run top left, top right, bottom left, bottom right; a corner is rounded only if
    // neither edge meeting there is connected. Connected on the left alone gives false, true,
    // false, true.
    shape.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                               cornerSize, cornerSize,
                               ! (left || top), ! (right || top), ! (left || bottom), ! (right || bottom));
    g.fillPath (shape);
    g.setColour (outlineColour);
    g.strokePath (shape, juce::PathStrokeType (outlineThickness));
}
