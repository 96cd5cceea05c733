/*
 * Checks how TextButtonLookAndFeel paints a button's background: the fill for each pointer state,
 * the outline when off and on, and the corners next to connected edges. Most tests call the paint
 * method directly through one helper, which passes the pointer state as arguments while the toggle
 * state and connected edges are set on the button beforehand. One test instead lets JUCE paint
 * whole buttons, to show that colours set on a button have no effect and that its real state
 * reaches the look. Results are read as single pixels at scale 1, so the sample positions depend
 * on the fixed 60 x 30 size.
 */
#include "LookTestHelpers.h"

#include "ui/look/TextButtonLookAndFeel.h"

namespace
{
// Unlike each fill and both outline colours by more than the tolerances used, so a pixel left
// unpainted can be told from a painted one.
const juce::Colour background { 0xff2b2b2b };
const juce::Colour plainFill { 0xff3f4040 };
const juce::Colour overFill { 0xff494a4a };
const juce::Colour downFill { 0xff666666 };

constexpr int width = 60;
constexpr int height = 30;

// The paint method takes no size, so the button gets its size first. Red is passed as the button
// colour although no test expects it: a look that used it would fail the fill checks.
juce::Image drawBackground (TextButtonLookAndFeel& look, juce::Button& button, bool over, bool down)
{
    button.setSize (width, height);
    return looktest::render (width, height, background, [&] (juce::Graphics& g)
                             { look.drawButtonBackground (g, button, juce::Colours::red, over, down); });
}
} // namespace

TEST (TextButtonLookAndFeel, FillFollowsThePointer)
{
    struct Case
    {
        bool over, down;
        juce::Colour fill;
    };

    // Pressed wins over hovered: the last row has both flags set and expects downFill.
    const Case cases[] {
        { false, false, plainFill },
        { true, false, overFill },
        { false, true, downFill },
        { true, true, downFill },
    };

    TextButtonLookAndFeel look;
    juce::TextButton button;

    // The four cases run with the toggle off and on, expecting the same fills, because the toggle
    // state may change only the outline.
    for (auto toggled : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String ("over ") + (c.over ? "yes" : "no") + ", down " + (c.down ? "yes" : "no")
                          + ", on " + (toggled ? "yes" : "no"));
            button.setToggleState (toggled, juce::dontSendNotification);
            const auto image = drawBackground (look, button, c.over, c.down);
            // The centre pixel (30, 15) is far from the outline. A tolerance of 1 is enough to
            // separate the fills, as plainFill and overFill differ by about 10 per channel.
            EXPECT_TRUE (looktest::colourNear (image.getPixelAt (width / 2, height / 2), c.fill, 1));
        }
}

TEST (TextButtonLookAndFeel, OutlineIsWhiteAndTwoPixelsWhenOn)
{
    TextButtonLookAndFeel look;
    juce::TextButton button;

    button.setToggleState (true, juce::dontSendNotification);
    const auto on = drawBackground (look, button, false, false);

    // Centred on the half-pixel line, the 2-unit stroke fills the edge pixel and half the next.
    for (auto [x, y] : { std::pair { width / 2, 0 }, std::pair { 0, height / 2 },
                         std::pair { width - 1, height / 2 }, std::pair { width / 2, height - 1 } })
    {
        SCOPED_TRACE (juce::String (x) + ", " + juce::String (y));
        // The sample points are the middles of the four edges, away from the rounded corners.
        EXPECT_TRUE (looktest::colourNear (on.getPixelAt (x, y), juce::Colours::white, 2));
    }

    // The stroke reaches from -0.5 to 1.5, so row 1 is half covered. Halfway between 63 and 255 is
    // 159, and the tolerance of 8 allows for rounding in the antialiasing. Row 2 must be plain
    // fill again.
    const auto inner = on.getPixelAt (width / 2, 1);
    EXPECT_TRUE (looktest::colourNear (inner, plainFill.interpolatedWith (juce::Colours::white, 0.5f), 8));
    EXPECT_TRUE (looktest::colourNear (on.getPixelAt (width / 2, 2), plainFill, 1));

    button.setToggleState (false, juce::dontSendNotification);
    const auto off = drawBackground (look, button, false, false);

    EXPECT_TRUE (looktest::colourNear (off.getPixelAt (width / 2, 0), juce::Colours::black, 2));
    EXPECT_TRUE (looktest::colourNear (off.getPixelAt (0, height / 2), juce::Colours::black, 2));
    // When off, the outline is a single pixel: row 0 is black and row 1 is already plain fill.
    EXPECT_TRUE (looktest::colourNear (off.getPixelAt (width / 2, 1), plainFill, 1));
}

TEST (TextButtonLookAndFeel, ColourSetOnTheButtonChangesNothing)
{
    TextButtonLookAndFeel look;
    // Both buttons carry the same text, so their pixels can differ only through the colours set
    // below.
    juce::TextButton plain ("IN"), coloured ("IN");

    for (auto* b : { &plain, &coloured })
    {
        b->setLookAndFeel (&look);
        b->setBounds (0, 0, width, height);
    }

    coloured.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    coloured.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);

    for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        plain.setState (state);
        coloured.setState (state);

        const auto a = looktest::snapshot (plain, background);
        const auto b = looktest::snapshot (coloured, background);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ (a.getPixelAt (x, y).getARGB(), b.getPixelAt (x, y).getARGB()) << x << ", " << y;
    }

    // A real button in the pressed state, painted by the framework, gets the pressed fill.
    coloured.setState (juce::Button::buttonDown);
    const auto pressed = looktest::snapshot (coloured, background);
    // Column 4 lies inside the outline and to the left of the centred text, so only the fill is
    // read.
    EXPECT_TRUE (looktest::colourNear (pressed.getPixelAt (4, height / 2), downFill, 1));

    // The buttons must let go of the look before it is deleted.
    for (auto* b : { &plain, &coloured })
        b->setLookAndFeel (nullptr);
}

TEST (TextButtonLookAndFeel, ConnectedEdgesHaveSquareCorners)
{
    struct Case
    {
        int edges;
        bool squareTopLeft, squareTopRight, squareBottomLeft, squareBottomRight;
    };

    using B = juce::Button;
    // The edges are bit flags and can be combined. A corner is square when at least one of the two
    // edges that meet there is connected: left and top together leave only the bottom right corner
    // round.
    const Case cases[] {
        { 0, false, false, false, false },
        { B::ConnectedOnLeft, true, false, true, false },
        { B::ConnectedOnRight, false, true, false, true },
        { B::ConnectedOnTop, true, true, false, false },
        { B::ConnectedOnBottom, false, false, true, true },
        { B::ConnectedOnLeft | B::ConnectedOnRight, true, true, true, true },
        { B::ConnectedOnLeft | B::ConnectedOnTop, true, true, true, false },
    };

    TextButtonLookAndFeel look;

    for (auto toggled : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("edges " + juce::String (c.edges) + (toggled ? ", on" : ", off"));
            // A new button for each case, so no edge flags or toggle state carry over.
            juce::TextButton button;
            button.setConnectedEdges (c.edges);
            button.setToggleState (toggled, juce::dontSendNotification);
            const auto image = drawBackground (look, button, false, false);

            // The corner pixel itself: outline on a square corner, background outside a 6-unit curve.
            const auto outline = toggled ? juce::Colours::white : juce::Colours::black;
            // With the outline on the half-pixel line, a 6-unit curve has its centre at (6.5,
            // 6.5). The middle of pixel (0, 0) is about 8.5 away, so it lies 2.5 outside the
            // curve, beyond even the 2-unit stroke, and stays background.
            const auto check = [&] (int x, int y, bool square)
            {
                EXPECT_TRUE (looktest::colourNear (image.getPixelAt (x, y), square ? outline : background, 2))
                    << "corner pixel " << x << ", " << y;
            };

            check (0, 0, c.squareTopLeft);
            check (width - 1, 0, c.squareTopRight);
            check (0, height - 1, c.squareBottomLeft);
            check (width - 1, height - 1, c.squareBottomRight);

            // The outline runs along a connected edge too; the edge is not left open.
            EXPECT_TRUE (looktest::colourNear (image.getPixelAt (0, height / 2), outline, 2));
            // The left and right edges are checked in every case, whether they are connected or
            // not.
            EXPECT_TRUE (looktest::colourNear (image.getPixelAt (width - 1, height / 2), outline, 2));
        }
}
