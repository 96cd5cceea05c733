#include "LookTestHelpers.h"

#include "ui/look/KnobLookAndFeel.h"

#include <cmath>

namespace
{
const juce::Colour background { 0xff000000 };
const juce::Colour track { 0xff3f4040 };
const juce::Colour red { 0xfff37b8a };

// The framework's default rotary range, which every knob of the panel keeps.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.2f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.8f;

// Fine rendering, so edges can be measured to an eighth of a pixel.
constexpr float scale = 8.0f;

juce::Image renderKnob (KnobLookAndFeel& look, int width, int height, float value)
{
    juce::Slider slider;
    return looktest::render (
        width, height, background, [&] (juce::Graphics& g)
        { look.drawRotarySlider (g, 0, 0, width, height, value, startAngle, endAngle, slider); },
        scale);
}

// A point at a distance from a centre, at an angle measured clockwise from twelve o'clock.
juce::Point<float> polar (juce::Point<float> centre, float distance, float angle)
{
    return { centre.x + distance * std::sin (angle), centre.y - distance * std::cos (angle) };
}

juce::Colour colourAt (const juce::Image& image, juce::Point<float> p)
{
    return looktest::pixelAt (image, p.x, p.y, scale);
}

// Walks outward from a centre along an angle and returns the last distance (in units)
// at which the colour still matches.
float extentOf (const juce::Image& image, juce::Point<float> centre, float angle, float from, juce::Colour colour)
{
    float last = from;

    for (float d = from; d < 60.0f; d += 1.0f / scale)
    {
        if (looktest::channelDistance (colourAt (image, polar (centre, d, angle)), colour) > 40)
            break;

        last = d;
    }

    return last;
}

struct Geometry
{
    int width, height;
    float radius;
};

void PrintTo (const Geometry& geometry, std::ostream* os)
{
    *os << geometry.width << " x " << geometry.height;
}

class KnobLookGeometry : public ::testing::TestWithParam<Geometry>
{
};
} // namespace

TEST_P (KnobLookGeometry, RingBodyAndGapFollowTheRadius)
{
    const auto [width, height, radius] = GetParam();
    KnobLookAndFeel look (red, 3);
    const auto image = renderKnob (look, width, height, 0.5f);

    const juce::Point<float> centre (0.5f * (float) width, 0.5f * (float) height);

    // The ring's box is one unit larger than the knob's circle and shares its top-left corner.
    const auto ringCentre = centre + juce::Point<float> (0.5f, 0.5f);
    const auto ringOuter = radius + 0.5f;
    const auto left = 1.5f * juce::MathConstants<float>::pi;

    EXPECT_NEAR (extentOf (image, ringCentre, left, 0.985f * ringOuter, track), ringOuter, 0.2f);
    EXPECT_NEAR (extentOf (image, centre, left, 0.0f, track), 0.85f * radius, 0.2f);

    // Between the body and the ring, the background shows.
    const auto gap = 0.5f * (0.85f * radius + 0.95f * ringOuter);
    EXPECT_TRUE (looktest::colourNear (colourAt (image, polar (centre, gap, left)), background));

    // The bottom of the ring is open: the range stops short of six o'clock on both sides.
    EXPECT_TRUE (looktest::colourNear (colourAt (image, polar (ringCentre, 0.975f * ringOuter,
                                                               juce::MathConstants<float>::pi)),
                                       background));
}

TEST_P (KnobLookGeometry, PointerShowsTheValueInTheKnobColour)
{
    const auto [width, height, radius] = GetParam();
    KnobLookAndFeel look (red, 3);
    const juce::Point<float> centre (0.5f * (float) width, 0.5f * (float) height);

    for (auto value : { 0.0f, 0.3f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (value);
        const auto image = renderKnob (look, width, height, value);
        const auto angle = startAngle + value * (endAngle - startAngle);

        // The bar runs from 0.35 to 0.75 of the radius out from the centre.
        EXPECT_TRUE (looktest::colourNear (colourAt (image, polar (centre, 0.55f * radius, angle)), red));
        EXPECT_TRUE (looktest::colourNear (colourAt (image, polar (centre, 0.72f * radius, angle)), red));
        EXPECT_TRUE (looktest::colourNear (colourAt (image, polar (centre, 0.25f * radius, angle)), track));
        EXPECT_TRUE (looktest::colourNear (colourAt (image, polar (centre, 0.8f * radius, angle)), track));

        // Nowhere else: a quarter turn away the body is plain.
        EXPECT_TRUE (looktest::colourNear (colourAt (image, polar (centre, 0.55f * radius, angle + 1.57f)), track));
    }
}

// Whole-pixel halves: 75 / 2 is 37, not 37.5; 60 / 2 limits the wide knob.
INSTANTIATE_TEST_SUITE_P (Sizes, KnobLookGeometry,
                          ::testing::Values (Geometry { 75, 75, 0.85f * 37.0f },
                                             Geometry { 100, 60, 0.85f * 30.0f },
                                             Geometry { 61, 90, 0.85f * 30.0f }));

namespace
{
struct ArcCase
{
    int arcMode;
    float value;
    float arcFrom; // in proportions of the range; arcFrom == arcTo means no arc
    float arcTo;
};

void PrintTo (const ArcCase& c, std::ostream* os)
{
    *os << "arcMode " << c.arcMode << " at " << c.value;
}

class KnobLookArc : public ::testing::TestWithParam<ArcCase>
{
};
} // namespace

TEST_P (KnobLookArc, CoversTheRingFromItsOriginToTheValue)
{
    const auto c = GetParam();
    KnobLookAndFeel look (red, c.arcMode);
    const auto image = renderKnob (look, 75, 75, c.value);

    const auto radius = 0.85f * 37.0f;
    const juce::Point<float> ringCentre (38.0f, 38.0f);

    // Samples along the middle of the ring, kept clear of the arc's ends.
    for (float p = 0.02f; p < 0.99f; p += 0.04f)
    {
        if (std::abs (p - c.arcFrom) < 0.02f || std::abs (p - c.arcTo) < 0.02f)
            continue;

        const auto onArc = p > juce::jmin (c.arcFrom, c.arcTo) && p < juce::jmax (c.arcFrom, c.arcTo);
        const auto angle = startAngle + p * (endAngle - startAngle);
        const auto pixel = colourAt (image, polar (ringCentre, 0.975f * (radius + 0.5f), angle));

        EXPECT_TRUE (looktest::colourNear (pixel, onArc ? red : track)) << "at " << p << " of the range";
    }
}

INSTANTIATE_TEST_SUITE_P (ByMode, KnobLookArc,
                          ::testing::Values (
                              // 0: from the maximum down to the value
                              ArcCase { 0, 0.0f, 1.0f, 0.0f },
                              ArcCase { 0, 0.5f, 1.0f, 0.5f },
                              ArcCase { 0, 1.0f, 1.0f, 1.0f },
                              // 1: from the minimum up to the value
                              ArcCase { 1, 0.0f, 0.0f, 0.0f },
                              ArcCase { 1, 0.5f, 0.0f, 0.5f },
                              ArcCase { 1, 1.0f, 0.0f, 1.0f },
                              // 2: from the centre to either side
                              ArcCase { 2, 0.0f, 0.5f, 0.0f },
                              ArcCase { 2, 0.25f, 0.5f, 0.25f },
                              ArcCase { 2, 0.5f, 0.5f, 0.5f },
                              ArcCase { 2, 0.8f, 0.5f, 0.8f },
                              ArcCase { 2, 1.0f, 0.5f, 1.0f },
                              // 3 and any other value: no arc at all
                              ArcCase { 3, 0.0f, 0.0f, 0.0f },
                              ArcCase { 3, 0.5f, 0.0f, 0.0f },
                              ArcCase { 3, 1.0f, 0.0f, 0.0f },
                              ArcCase { -1, 0.7f, 0.0f, 0.0f }));

TEST (KnobLookAndFeel, ArcOfZeroLengthLeavesNoTrace)
{
    // At the arc's own origin nothing of the knob colour may show on the ring, not even a sliver.
    for (auto [mode, value] : { std::pair { 1, 0.0f }, std::pair { 0, 1.0f }, std::pair { 2, 0.5f } })
    {
        SCOPED_TRACE (mode);
        KnobLookAndFeel withArc (red, mode);
        KnobLookAndFeel withoutArc (red, 3);

        const auto a = renderKnob (withArc, 75, 75, value);
        const auto b = renderKnob (withoutArc, 75, 75, value);

        int differing = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (looktest::channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 24)
                    ++differing;

        EXPECT_EQ (differing, 0);
    }
}

TEST (KnobLookAndFeel, DrawsWithinTheGivenAreaOnly)
{
    // The slider hands over an area inside its bounds; the knob must be centred on that area.
    KnobLookAndFeel look (red, 1);
    juce::Slider slider;
    const auto image = looktest::render (140, 100, background, [&] (juce::Graphics& g)
                                         { look.drawRotarySlider (g, 20, 10, 75, 75, 1.0f, startAngle, endAngle, slider); });

    const auto ink = looktest::inkBounds (image, background, 8);
    EXPECT_NEAR (ink.getX(), 20 + 37.5 - 31.95, 1.0);
    EXPECT_NEAR (ink.getY(), 10 + 37.5 - 31.95, 1.0);
    EXPECT_NEAR (ink.getRight(), 20 + 37.5 + 31.45 + 1.0, 1.0);
}

TEST (KnobLookAndFeel, TextBoxIsAFreshLabelInTheKnobColour)
{
    KnobLookAndFeel look (red, 2);
    juce::Slider slider;

    std::unique_ptr<juce::Label> first (look.createSliderTextBox (slider));
    std::unique_ptr<juce::Label> second (look.createSliderTextBox (slider));

    ASSERT_NE (first, nullptr);
    EXPECT_NE (first.get(), second.get());
    EXPECT_EQ (first->getName(), "slider");
    EXPECT_EQ (first->findColour (juce::Label::textColourId), red);
}

TEST (KnobLookAndFeel, SliderShowsItsValueInTheKnobColour)
{
    KnobLookAndFeel look (red, 2);
    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow);
    slider.setLookAndFeel (&look);
    slider.setRange (-10.0, 10.0, 0.0);
    slider.setNumDecimalPlacesToDisplay (0);
    slider.setTextValueSuffix (" dB");
    slider.setValue (3.0);

    juce::Label* box = nullptr;

    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;

    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->findColour (juce::Label::textColourId), red);
    EXPECT_EQ (box->getText(), "3 dB");

    slider.setLookAndFeel (nullptr);
}
