#include "ui/look/KnobLookAndFeel.h"

#include "ui/look/Palette.h"

namespace
{
// Inner radius of the track ring and of the value arc, relative to the outer one.
constexpr float ringThickness = 0.95f;
} // namespace

KnobLookAndFeel::KnobLookAndFeel (juce::Colour colour, int mode)
    : knobColour (colour),
      arcMode (mode)
{
}

KnobLookAndFeel::~KnobLookAndFeel() = default;

void KnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float startAngle, float endAngle,
                                        juce::Slider&)
{
    // Whole-pixel halves first, so odd sizes round the radius down as the artwork expects.
    const auto radius = 0.85f * (float) juce::jmin (width / 2, height / 2);
    const auto centreX = (float) x + 0.5f * (float) width;
    const auto centreY = (float) y + 0.5f * (float) height;
    const auto rx = centreX - radius;
    const auto ry = centreY - radius;
    const auto rw = 2.0f * radius;
    const auto angle = startAngle + sliderPos * (endAngle - startAngle);

    juce::Path track;
    track.addPieSegment (rx, ry, rw + 1.0f, rw + 1.0f, startAngle, endAngle, ringThickness);
    g.setColour (palette::control);
    g.fillPath (track);

    // Smaller than the ring, so a gap of background separates the two.
    const auto bodySize = 0.85f * rw;
    g.fillEllipse (centreX - 0.5f * bodySize, centreY - 0.5f * bodySize, bodySize, bodySize);

    juce::Path pointer;
    pointer.addRectangle (-0.035f * radius, -0.75f * radius, 0.07f * radius, 0.4f * radius);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (centreX, centreY));
    g.setColour (knobColour);
    g.fillPath (pointer);

    float arcStart = 0.0f;

    switch (arcMode)
    {
        case 0:
            arcStart = endAngle;
            break;
        case 1:
            arcStart = startAngle;
            break;
        case 2:
            arcStart = startAngle + 0.5f * (endAngle - startAngle);
            break;
        default:
            return;
    }

    juce::Path arc;
    arc.addPieSegment (rx, ry, rw + 1.0f, rw + 1.0f, arcStart, angle, ringThickness);
    g.fillPath (arc);
}

juce::Label* KnobLookAndFeel::createSliderTextBox (juce::Slider&)
{
    auto* label = new juce::Label ("slider", "slider");
    label->setColour (juce::Label::textColourId, knobColour);
    return label;
}
