/*
 * Checks the SVG pictures held in memory as resources: that the lookup lists agree with them, that
 * each one parses to simple shapes in the expected place, and that the switches show the right
 * colours. One table of expected names, sizes and bounds drives both the lookup test and the
 * per-picture tests, while a second table gives the colours of the switches. Pictures are parsed
 * afresh in each test, drawn into a software image, and measured by the box around the drawn
 * pixels or by single pixels. The last test places two switches in a real button painted through
 * ButtonLookAndFeel.
 */
#include "LookTestHelpers.h"

#include "KX7Resources.h"
#include "ui/look/ButtonLookAndFeel.h"

namespace
{
// Compared with the viewBox attribute as text, not as numbers, so digits and spacing must match
// the SVG exactly.
constexpr auto canvas = "0 0 1190.5512 678.4274";

// One expected picture. The names are matched by their characters, but data is matched by address,
// so each row must refer to the resource symbol itself.
struct Picture
{
    const char* name;
    const char* fileName;
    const char* data;
    int size;
    const char* viewBox;
    juce::Rectangle<float> bounds; // where the drawn content lies, in view-box units
    // The largest accepted difference, applied separately to left, top, width and height. Errors
    // can add up at the far edges: with 0.6, the right edge may be off by as much as 1.2.
    float tolerance;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Picture. Failures then show the picture's name instead of the struct's contents.
void PrintTo (const Picture& p, std::ostream* os) { *os << p.name; }

// Switches are centred on (595.3, 384.1): on, the white ring makes them 39 x 24; off,
// the outlined pill alone is 37 x 22.
const juce::Rectangle<float> switchOn (575.8f, 372.1f, 39.0f, 24.0f);
const juce::Rectangle<float> switchOff (576.8f, 373.1f, 37.0f, 22.0f);

// The stereo-mode symbols: circles of radius 5.6693 with a 2.2222 stroke, so 13.5608 high,
// and as wide as the circles' spread plus one circle.
constexpr float symbolHeight = 2.0f * 5.6693f + 2.2222f;

using namespace kx7resources;

// Row i must describe entry i of namedResourceList and originalFilenames, so a new picture needs
// its row at the matching position. Each row also becomes one case of both LookResource tests. The
// two headings have a wide tolerance of 15 here; HeadingsFitTheirButtonsHeight puts tighter limits
// on them.
const Picture pictures[] {
    { "switch_act_svg", "switch_act.svg", switch_act_svg, switch_act_svgSize, canvas, switchOn, 0.6f },
    { "switch_act_over_svg", "switch_act_over.svg", switch_act_over_svg, switch_act_over_svgSize, canvas, switchOn, 0.6f },
    { "switch_act_magenta_svg", "switch_act_magenta.svg", switch_act_magenta_svg, switch_act_magenta_svgSize, canvas, switchOn, 0.6f },
    { "switch_act_magenta_over_svg", "switch_act_magenta_over.svg", switch_act_magenta_over_svg, switch_act_magenta_over_svgSize, canvas, switchOn, 0.6f },
    { "switch_act_green_svg", "switch_act_green.svg", switch_act_green_svg, switch_act_green_svgSize, canvas, switchOn, 0.6f },
    { "switch_act_green_over_svg", "switch_act_green_over.svg", switch_act_green_over_svg, switch_act_green_over_svgSize, canvas, switchOn, 0.6f },
    { "switch_act_red_svg", "switch_act_red.svg", switch_act_red_svg, switch_act_red_svgSize, canvas, switchOn, 0.6f },
    { "switch_act_red_over_svg", "switch_act_red_over.svg", switch_act_red_over_svg, switch_act_red_over_svgSize, canvas, switchOn, 0.6f },
    { "switch_deact_svg", "switch_deact.svg", switch_deact_svg, switch_deact_svgSize, canvas, switchOff, 0.6f },
    { "switch_deact_over_svg", "switch_deact_over.svg", switch_deact_over_svg, switch_deact_over_svgSize, canvas, switchOff, 0.6f },
    { "switch_deact_magenta_svg", "switch_deact_magenta.svg", switch_deact_magenta_svg, switch_deact_magenta_svgSize, canvas, switchOff, 0.6f },
    { "switch_deact_magenta_over_svg", "switch_deact_magenta_over.svg", switch_deact_magenta_over_svg, switch_deact_magenta_over_svgSize, canvas, switchOff, 0.6f },
    { "switch_deact_green_svg", "switch_deact_green.svg", switch_deact_green_svg, switch_deact_green_svgSize, canvas, switchOff, 0.6f },
    { "switch_deact_green_over_svg", "switch_deact_green_over.svg", switch_deact_green_over_svg, switch_deact_green_over_svgSize, canvas, switchOff, 0.6f },
    { "switch_deact_red_svg", "switch_deact_red.svg", switch_deact_red_svg, switch_deact_red_svgSize, canvas, switchOff, 0.6f },
    { "switch_deact_red_over_svg", "switch_deact_red_over.svg", switch_deact_red_over_svg, switch_deact_red_over_svgSize, canvas, switchOff, 0.6f },
    { "filter_divider_svg", "filter_divider.svg", filter_divider_svg, filter_divider_svgSize, canvas, { 13.0f, 371.7f, 562.0f, 22.3f }, 0.6f },
    { "title_svg", "title.svg", title_svg, title_svgSize, canvas, { 13.0f, 0.0f, 562.0f, 110.0f }, 15.0f },
    { "title_right_svg", "title_right.svg", title_right_svg, title_right_svgSize, canvas, { 615.55f, 0.0f, 562.0f, 110.0f }, 15.0f },
    { "stereo_button_svg", "stereo_button.svg", stereo_button_svg, stereo_button_svgSize, "0 0 24410.804 9200.0113", { 0.0f, 0.0f, symbolHeight + 6.943f, symbolHeight }, 0.05f },
    { "dual_mono_button_svg", "dual_mono_button.svg", dual_mono_button_svg, dual_mono_button_svgSize, "0 0 34522.498 9200.0113", { 0.0f, 0.0f, symbolHeight + 15.436f, symbolHeight }, 0.05f },
    { "mid_button_svg", "mid_button.svg", mid_button_svg, mid_button_svgSize, "0 0 30476.628 9200.0738", { 0.0f, 0.0f, symbolHeight + 12.0f, symbolHeight }, 0.1f },
    { "dropdown_button_right_svg", "dropdown_button_right.svg", dropdown_button_right_svg, dropdown_button_right_svgSize, canvas, { 394.0f, 13.5f, 7.0f, 8.0f }, 0.6f },
    { "dropdown_button_left_svg", "dropdown_button_left.svg", dropdown_button_left_svg, dropdown_button_left_svgSize, canvas, { 169.0f, 13.5f, 7.0f, 8.0f }, 0.6f },
    { "light_svg", "light.svg", light_svg, light_svgSize, "0 0 210 297", { 134.14f, 54.5f, 3.0f, 3.0f }, 0.05f },
    { "save_arrow_svg", "save_arrow.svg", save_arrow_svg, save_arrow_svgSize, "0 0 70 70", { 29.5f, 30.5f, 11.0f, 9.0f }, 0.6f },
    { "reset_arrow_svg", "reset_arrow.svg", reset_arrow_svg, reset_arrow_svgSize, "0 0 100 100", { 44.0f, 43.5f, 12.0f, 13.0f }, 0.6f },
    { "sync_svg", "sync.svg", sync_svg, sync_svgSize, "0 0 100 100", { 45.5f, 43.5f, 9.0f, 13.0f }, 0.6f },
};

// The caller owns the result. It is null when JUCE cannot make a drawable from the data, which
// ParsesToContentWhereTheArtworkPlacesIt asserts against before using it.
std::unique_ptr<juce::Drawable> drawableOf (const char* data, int size)
{
    return juce::Drawable::createFromImageData (data, (size_t) size);
}

class LookResource : public ::testing::TestWithParam<Picture>
{
};
} // namespace

TEST (LookResources, NameListsHoldAllPicturesInOrder)
{
    // This must be fatal: the loop below indexes the table by the list's size, and a longer list
    // would read past the table's end.
    ASSERT_EQ (namedResourceListSize, (int) std::size (pictures));

    for (int i = 0; i < namedResourceListSize; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_STREQ (namedResourceList[i], pictures[i].name);
        EXPECT_STREQ (originalFilenames[i], pictures[i].fileName);

        int size = 0;
        // EXPECT_EQ on two char pointers compares addresses, so the lookup has to return the
        // resource's own array; a copy with equal bytes would fail. The size comes back through
        // the reference argument, and starting from 0 shows that the call really sets it.
        EXPECT_EQ (getNamedResource (pictures[i].name, size), pictures[i].data);
        EXPECT_EQ (size, pictures[i].size);
    }
}

TEST_P (LookResource, IsCleanSvgWithItsViewBox)
{
    const auto& p = GetParam();
    const auto text = juce::String::fromUTF8 (p.data, p.size);
    const auto xml = juce::parseXML (text);

    // Fatal, because malformed XML gives a null pointer and the checks below dereference it.
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("svg"));
    EXPECT_EQ (xml->getStringAttribute ("viewBox"), p.viewBox);

    // Hand-drawn shapes only: no editor metadata, no embedded images or fonts.
    const juce::StringArray allowed { "g", "path", "rect", "circle" };

    // A std::function rather than auto, because the lambda calls itself by name to go down through
    // nested groups. It captures itself by reference and is used only while this test runs.
    std::function<void (const juce::XmlElement&)> checkChildren = [&] (const juce::XmlElement& e)
    {
        for (auto* child : e.getChildIterator())
        {
            // A failure prints the offending tag and the walk goes on, so one run lists all the
            // disallowed elements.
            EXPECT_TRUE (allowed.contains (child->getTagName())) << child->getTagName();
            checkChildren (*child);
        }
    };

    // The walk starts below the root, which is why "svg" is not among the allowed tags; a nested
    // svg element would be reported.
    checkChildren (*xml);
    // An upper limit in bytes, so a picture of 4096 bytes already fails.
    EXPECT_LT (p.size, 4096);
}

TEST_P (LookResource, ParsesToContentWhereTheArtworkPlacesIt)
{
    const auto& p = GetParam();
    const auto drawable = drawableOf (p.data, p.size);

    ASSERT_NE (drawable, nullptr);
    const auto bounds = drawable->getDrawableBounds();
    // An empty box would leave nothing to compare or draw, so the test stops here.
    ASSERT_FALSE (bounds.isEmpty());

    // Position and size are checked apart, so a picture that has the right size but is shifted
    // fails on its own line. For switch_act_svg the left edge may lie between 575.2 and 576.4.
    EXPECT_NEAR (bounds.getX(), p.bounds.getX(), p.tolerance);
    EXPECT_NEAR (bounds.getY(), p.bounds.getY(), p.tolerance);
    EXPECT_NEAR (bounds.getWidth(), p.bounds.getWidth(), p.tolerance);
    EXPECT_NEAR (bounds.getHeight(), p.bounds.getHeight(), p.tolerance);

    // It actually draws something within those bounds.
    const auto image = looktest::render (juce::roundToInt (bounds.getWidth()) + 2,
                                         juce::roundToInt (bounds.getHeight()) + 2,
                                         juce::Colours::transparentBlack, [&] (juce::Graphics& g)
                                         { drawable->draw (g, 1.0f, juce::AffineTransform::translation (1.0f - bounds.getX(), 1.0f - bounds.getY())); });

    // The image is two pixels larger than the rounded bounds and the drawing starts at (1, 1),
    // leaving a margin for soft edges. A 39 x 24 switch gets a 41 x 26 image. With no tolerance
    // given, a single pixel that is not fully transparent is enough to pass.
    EXPECT_FALSE (looktest::inkBounds (image, juce::Colours::transparentBlack).isEmpty());
}

// The resource name serves as the test name because GoogleTest accepts only letters, digits and
// underscores there; the file name has a dot. Names must also be unique within the suite.
INSTANTIATE_TEST_SUITE_P (AllPictures, LookResource, ::testing::ValuesIn (pictures),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (LookResources, HeadingsFitTheirButtonsHeight)
{
    // The headings are shown at their own size in 500 x 100 buttons: the rule may run past the
    // ends, but the logo and caption must not be cut off at the top or bottom.
    for (auto [data, size] : { std::pair { title_svg, title_svgSize }, std::pair { title_right_svg, title_right_svgSize } })
    {
        // The bounds are returned by value, so the temporary drawable may go at the end of this
        // statement.
        const auto bounds = drawableOf (data, size)->getDrawableBounds();
        // The height limit alone would allow a heading shifted out of view, so the top and bottom
        // edges are limited as well.
        EXPECT_LE (bounds.getHeight(), 100.0f);
        EXPECT_GE (bounds.getY(), 0.0f);
        EXPECT_LE (bounds.getBottom(), 110.0f);
    }

    const auto left = drawableOf (title_svg, title_svgSize)->getDrawableBounds();
    const auto right = drawableOf (title_right_svg, title_right_svgSize)->getDrawableBounds();
    // The table lets each heading differ from its expected width by 15, so the two could be 30
    // apart; here they have to match each other within half a unit.
    EXPECT_NEAR (left.getWidth(), right.getWidth(), 0.5f);
    EXPECT_NEAR (left.getHeight(), right.getHeight(), 0.5f);
    // Half the canvas width is 595.2756, so the right heading must begin in the right half.
    EXPECT_GT (right.getX(), 1190.5512f / 2.0f);
}

TEST (LookResources, StereoModeSymbolsHaveRoundCircles)
{
    // Drawn into a square, a symbol keeps its proportions, so its circles stay circles: the
    // drawn height matches the circle's diameter measured across the picture's full width.
    for (auto [data, size, spread] : { std::tuple { stereo_button_svg, stereo_button_svgSize, 6.943f },
                                       std::tuple { dual_mono_button_svg, dual_mono_button_svgSize, 15.436f } })
    {
        const auto drawable = drawableOf (data, size);
        // The picture is scaled to fit the square without being stretched. The stereo symbol is
        // 13.5608 + 6.943 = 20.5038 units wide, so at 440 pixels wide it should be about 291
        // pixels high.
        const auto image = looktest::render (440, 440, juce::Colours::transparentBlack, [&] (juce::Graphics& g)
                                             { drawable->drawWithin (g, { 0.0f, 0.0f, 440.0f, 440.0f }, juce::RectanglePlacement::centred, 1.0f); });

        // The threshold of 60 leaves out the faint, partly covered pixels at the edges, which
        // would make the box too large.
        const auto ink = looktest::inkBounds (image, juce::Colours::transparentBlack, 60);
        // The width sets the scale and the height is then tested against it. For the stereo symbol
        // a pixel is about 0.0466 units, so 291 pixels give back about 13.56. Stretched to the
        // full 440 pixels, the height would come out as 20.5 and fail.
        const auto unitsPerPixel = (symbolHeight + spread) / (float) ink.getWidth();
        EXPECT_NEAR ((float) ink.getHeight() * unitsPerPixel, symbolHeight, 0.15f);
    }
}

namespace
{
// One switch picture with the state and colours it should show. The ring and the outline have no
// field because the test derives the ring from the state and expects the same outline throughout.
struct SwitchColours
{
    const char* data;
    int size;
    bool on;
    juce::Colour dot, body;
};

class LookResourceSwitch : public ::testing::TestWithParam<SwitchColours>
{
};

// The body colour depends only on whether the picture is an "over" one; the dot colour is the same
// for on and off. The two bodies differ by 9 to 11 per channel, well beyond the tolerance of 2
// used below.
const juce::Colour plainBody { 0xff40403f };
const juce::Colour overBody { 0xff494a4a };
const juce::Colour white { 0xffffffff };
const juce::Colour magenta { 0xffd3b8d9 };
const juce::Colour green { 0xff5cc0b1 };
const juce::Colour red { 0xfff37b8a };
} // namespace

TEST_P (LookResourceSwitch, DotBodyOutlineAndRing)
{
    const auto c = GetParam();
    const auto drawable = drawableOf (c.data, c.size);
    // Opaque black differs from the outline colour by 38 per channel, so a missing outline cannot
    // pass as a present one.
    const juce::Colour background { 0xff000000 };
    constexpr float scale = 8.0f;
    // The top-left corner of a 50 x 40 window on the canvas. It spans 570 to 620 and 365 to 405,
    // which holds the larger "on" switch with room on all sides.
    const juce::Point<float> origin (570.0f, 365.0f);

    const auto image = looktest::render (
        50, 40, background, [&] (juce::Graphics& g)
        { drawable->draw (g, 1.0f, juce::AffineTransform::translation (-origin)); },
        scale);

    // Takes canvas coordinates, so the sample points can be read against switchOn and switchOff.
    // With scale 8, x = 602.8 becomes (602.8 - 570) * 8 = 262.4, which is pixel column 262.
    const auto at = [&] (float x, float y)
    { return looktest::pixelAt (image, x - origin.x, y - origin.y, scale); };
    constexpr float centreY = 384.1f;

    // The dot sits at the right end when on, at the left end when off.
    EXPECT_TRUE (looktest::colourNear (at (c.on ? 602.8f : 587.8f, centreY), c.dot, 2));
    // Sampled near the end away from the dot, so a dot drawn at both ends would fail here.
    EXPECT_TRUE (looktest::colourNear (at (c.on ? 583.0f : 607.0f, centreY), c.body, 2));

    // A dark outline around the pill, and a white ring around that only when on.
    EXPECT_TRUE (looktest::colourNear (at (577.8f, centreY), juce::Colour (0xff262626), 2));
    // The ring is one unit wide: the "on" box starts at 575.8 and the "off" box at 576.8, so 576.3
    // lies in the strip that only the ring covers. The next check does the same at the top,
    // between 372.1 and 373.1.
    EXPECT_TRUE (looktest::colourNear (at (576.3f, centreY), c.on ? white : background, 2));
    EXPECT_TRUE (looktest::colourNear (at (595.3f, 372.6f), c.on ? white : background, 2));
    // This point lies outside both boxes, so it shows that the ring does not spread further.
    EXPECT_TRUE (looktest::colourNear (at (574.0f, centreY), background, 2));
}

// There is no name generator, so failures carry an index into this list: 0 to 7 are on and 8 to 15
// are off, with plain bodies at even and "over" bodies at odd positions.
INSTANTIATE_TEST_SUITE_P (AllSwitches, LookResourceSwitch, ::testing::Values (SwitchColours { switch_act_svg, switch_act_svgSize, true, white, plainBody }, SwitchColours { switch_act_over_svg, switch_act_over_svgSize, true, white, overBody }, SwitchColours { switch_act_magenta_svg, switch_act_magenta_svgSize, true, magenta, plainBody }, SwitchColours { switch_act_magenta_over_svg, switch_act_magenta_over_svgSize, true, magenta, overBody }, SwitchColours { switch_act_green_svg, switch_act_green_svgSize, true, green, plainBody }, SwitchColours { switch_act_green_over_svg, switch_act_green_over_svgSize, true, green, overBody }, SwitchColours { switch_act_red_svg, switch_act_red_svgSize, true, red, plainBody }, SwitchColours { switch_act_red_over_svg, switch_act_red_over_svgSize, true, red, overBody }, SwitchColours { switch_deact_svg, switch_deact_svgSize, false, white, plainBody }, SwitchColours { switch_deact_over_svg, switch_deact_over_svgSize, false, white, overBody }, SwitchColours { switch_deact_magenta_svg, switch_deact_magenta_svgSize, false, magenta, plainBody }, SwitchColours { switch_deact_magenta_over_svg, switch_deact_magenta_over_svgSize, false, magenta, overBody }, SwitchColours { switch_deact_green_svg, switch_deact_green_svgSize, false, green, plainBody }, SwitchColours { switch_deact_green_over_svg, switch_deact_green_over_svgSize, false, green, overBody }, SwitchColours { switch_deact_red_svg, switch_deact_red_svgSize, false, red, plainBody }, SwitchColours { switch_deact_red_over_svg, switch_deact_red_over_svgSize, false, red, overBody }));

TEST (LookResources, SwitchInAButtonIsCentredAtItsOwnSize)
{
    // As on the panel: a 50 x 25 picture button that draws no background of its own.
    for (auto [data, size, pictureSize] : { std::tuple { switch_act_svg, switch_act_svgSize, juce::Point { 39, 24 } },
                                            std::tuple { switch_deact_red_svg, switch_deact_red_svgSize, juce::Point { 37, 22 } } })
    {
        ButtonLookAndFeel look;
        juce::DrawableButton button ("lo_switch", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize);
        button.setLookAndFeel (&look);

        const auto picture = drawableOf (data, size);
        // The button keeps its own copy of the drawable, so picture still belongs to this test.
        button.setImages (picture.get());
        // The size must be set before the snapshot, which makes its image as large as the
        // component.
        button.setBounds (0, 0, 50, 25);

        const auto ink = looktest::inkBounds (looktest::snapshot (button), juce::Colours::transparentBlack, 8).toFloat();

        // Centred exactly, a 39-wide picture runs from 5.5 to 44.5 and touches 40 pixel columns,
        // so the tolerance has to allow more than one pixel. The "off" picture scaled up to fill
        // the button would be about 42 x 25 and fail.
        EXPECT_NEAR (ink.getWidth(), (float) pictureSize.x, 1.5f);
        EXPECT_NEAR (ink.getHeight(), (float) pictureSize.y, 1.5f);
        EXPECT_NEAR (ink.getCentreX(), 25.0f, 0.6f);
        EXPECT_NEAR (ink.getCentreY(), 12.5f, 0.6f);

        // JUCE requires that no component still uses a look when it is deleted, so it is detached
        // at the end of each pass.
        button.setLookAndFeel (nullptr);
    }
}
