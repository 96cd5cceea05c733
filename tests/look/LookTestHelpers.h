#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Pixel helpers for the look and picture tests. Everything renders into software images,
// so no display is needed.
namespace looktest
{
/** Paints into a new ARGB image filled with background; scale > 1 renders at a finer
    resolution so that edges can be measured to a fraction of a unit. */
inline juce::Image render (int width, int height, juce::Colour background,
                           const std::function<void (juce::Graphics&)>& paint, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB,
                       juce::roundToInt ((float) width * scale),
                       juce::roundToInt ((float) height * scale), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}

/** The pixel under a point given in unscaled units. */
inline juce::Colour pixelAt (const juce::Image& image, float x, float y, float scale = 1.0f)
{
    return image.getPixelAt ((int) std::floor (x * scale), (int) std::floor (y * scale));
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getAlpha() - (int) b.getAlpha()),
                       std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 6)
{
    if (channelDistance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true)
                                         << ", expected " << expected.toDisplayString (true);
}

/** The smallest rectangle holding every pixel that differs from background. */
inline juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background, int tolerance = 0)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (channelDistance (image.getPixelAt (x, y), background) > tolerance)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    if (right < 0)
        return {};

    return { left, top, right - left + 1, bottom - top + 1 };
}

/** The pixel of a region that differs most from background: for solid text, its colour. */
inline juce::Colour strongestInk (const juce::Image& image, juce::Rectangle<int> region, juce::Colour background)
{
    juce::Colour best = background;
    int bestDistance = -1;

    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto d = std::abs ((int) c.getRed() - (int) background.getRed())
                           + std::abs ((int) c.getGreen() - (int) background.getGreen())
                           + std::abs ((int) c.getBlue() - (int) background.getBlue());

            if (d > bestDistance)
            {
                bestDistance = d;
                best = c;
            }
        }

    return best;
}

/** Paints a component and its children the way the screen would, without a display. */
inline juce::Image snapshot (juce::Component& component, juce::Colour background = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, true);
    return image;
}
} // namespace looktest
