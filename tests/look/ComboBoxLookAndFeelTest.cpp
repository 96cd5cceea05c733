/*
 * Renders the combo box, its menu background and single menu items off screen through
 * ComboBoxLookAndFeel, then checks pixels, ink bounds and label layout. The box tests share a
 * fixture that attaches the look to a real box; the menu tests call the look's draw methods
 * directly, so no menu has to open. Menu colours are set on the look before drawing, and the
 * expected values are those colours or blends of them with the control fill, compared within a
 * small tolerance.
 */
#include "LookTestHelpers.h"

#include "ui/look/ComboBoxLookAndFeel.h"

namespace
{
// No test sets this colour on a look: it is the fill the look is expected to paint by itself. It
// also serves as the backdrop for menu items, so that whatever differs from it counts as ink.
const juce::Colour control { 0xff3f4040 };
const juce::Colour menuText { 0xffffffff };
const juce::Colour highlightedText { 0xff000000 };
const juce::Colour highlight { 0xff2060c0 };
const juce::Colour dimmed { 0xff808080 };

struct BoxFixture
{
    BoxFixture()
    {
        box.setLookAndFeel (&look);
        box.setBounds (0, 0, 200, 25);
    }

    // The look is detached here, while both members still exist.
    ~BoxFixture()
    {
        box.setLookAndFeel (nullptr);
    }

    // The box does not hand out its text label, so it is searched for by type among the children.
    // The result is null when there is none, which the caller has to check before use.
    juce::Label* label()
    {
        for (auto* child : box.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                return l;

        return nullptr;
    }

    // Declared before the box, so it is destroyed after the box that uses it.
    ComboBoxLookAndFeel look;
    juce::ComboBox box;
};
} // namespace

TEST (ComboBoxLookAndFeel, BoxIsFlatWithOutlineAndNoArrow)
{
    BoxFixture f;
    const auto image = looktest::snapshot (f.box, juce::Colours::transparentBlack);

    // Nothing selected, no text: the whole inside is plain fill, so no arrow was drawn anywhere.
    for (int y = 1; y < 24; ++y)
        for (int x = 1; x < 199; ++x)
            ASSERT_TRUE (looktest::colourNear (image.getPixelAt (x, y), control, 1)) << x << ", " << y;

    // One point in the middle of each side: columns 0 and 199 and rows 0 and 24 are the one-pixel
    // outline that the loop above leaves out.
    for (auto [x, y] : { std::pair { 0, 12 }, std::pair { 199, 12 }, std::pair { 100, 0 }, std::pair { 100, 24 } })
        EXPECT_TRUE (looktest::colourNear (image.getPixelAt (x, y), juce::Colours::black, 1)) << x << ", " << y;
}

TEST (ComboBoxLookAndFeel, TextUsesTheFullWidth)
{
    BoxFixture f;
    auto* label = f.label();
    ASSERT_NE (label, nullptr);

    // The label starts one pixel in but keeps the full width of 200, and loses one pixel of height
    // at top and bottom: 25 - 2 = 23.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (1, 1, 200, 23));
    // The font does not simply scale with the box: 0.85 of 25 would be 21.25, but 16 is expected.
    // The 14-pixel box further down does get 0.85 of its height, 11.9.
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 16.0f);
    // A minimum scale of 1 means a long name is not squeezed horizontally to fit.
    EXPECT_FLOAT_EQ (label->getMinimumHorizontalScale(), 1.0f);

    // Follows a change of size, with the font of the new height.
    f.box.setSize (120, 14);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (1, 1, 120, 12));
    EXPECT_NEAR (label->getFont().getHeight(), 0.85f * 14.0f, 0.01f);

    // A long name reaches the right-hand end, where the base look keeps room for its arrow.
    f.box.setSize (200, 25);
    f.box.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    f.box.addItem ("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 1);
    f.box.setSelectedId (1, juce::dontSendNotification);

    const auto image = looktest::snapshot (f.box, juce::Colours::transparentBlack);
    // Looks only at the last columns, 180 to 197, inside the outline. The plain fill has a
    // brightness of about 0.25, so passing 0.8 needs white text there.
    const auto ink = looktest::strongestInk (image, { 180, 3, 18, 19 }, control);
    EXPECT_GT (ink.getBrightness(), 0.8f) << ink.toDisplayString (true);
}

TEST (ComboBoxLookAndFeel, MenuBackgroundHasAFaintOutline)
{
    ComboBoxLookAndFeel look;
    look.setColour (juce::PopupMenu::textColourId, menuText);

    const auto image = looktest::render (120, 80, juce::Colours::black, [&] (juce::Graphics& g)
                                         { look.drawPopupMenuBackground (g, 120, 80); });

    EXPECT_TRUE (looktest::colourNear (image.getPixelAt (60, 40), control, 1));

    // Each channel moves 60% of the way from the fill to white, for example 63 + 0.6 * 192, about
    // 178.
    const auto edge = control.interpolatedWith (menuText, 0.6f);
    for (auto [x, y] : { std::pair { 0, 40 }, std::pair { 119, 40 }, std::pair { 60, 0 }, std::pair { 60, 79 } })
        EXPECT_TRUE (looktest::colourNear (image.getPixelAt (x, y), edge, 3)) << x << ", " << y;
}

namespace
{
// One state of a menu item and the two colours it must show. A null ownColour means the item has
// no colour of its own and takes the menu text colour from the look.
struct ItemCase
{
    const char* name;
    bool active, highlighted;
    const juce::Colour* ownColour;
    juce::Colour expectedBackground;
    juce::Colour expectedText;
};

// GoogleTest finds this through the namespace of ItemCase, so it has to stay beside the type;
// failures then show the case's name instead of its raw bytes.
void PrintTo (const ItemCase& c, std::ostream* os) { *os << c.name; }

class ComboBoxLookMenuItem : public ::testing::TestWithParam<ItemCase>
{
};
} // namespace

TEST_P (ComboBoxLookMenuItem, TextKeepsItsColour)
{
    const auto c = GetParam();

    ComboBoxLookAndFeel look;
    look.setColour (juce::PopupMenu::textColourId, menuText);
    // Black is set here although no case expects black text: a look that switched to the
    // highlighted text colour would fail the highlighted cases.
    look.setColour (juce::PopupMenu::highlightedTextColourId, highlightedText);
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, highlight);

    const juce::Rectangle<int> area (0, 0, 240, 30);
    const auto image = looktest::render (240, 30, control, [&] (juce::Graphics& g)
                                         { look.drawPopupMenuItem (g, area, false, c.active, c.highlighted, false, false,
                                                                   "MWMWMWMW", {}, nullptr, c.ownColour); });

    // A corner pixel, clear of the text, shows the background alone.
    EXPECT_TRUE (looktest::colourNear (image.getPixelAt (2, 2), c.expectedBackground, 1));

    // Text starts after the icon column; its fully covered pixels carry the text colour.
    const auto ink = looktest::strongestInk (image, { 25, 3, 120, 24 }, c.expectedBackground);
    EXPECT_TRUE (looktest::colourNear (ink, c.expectedText, 10));
}

namespace
{
// Half alpha over the control fill, worked out as a blend: 63 and 128 give about 95 here, 63 and
// 255 give 159 below.
const auto halfDimmed = control.interpolatedWith (dimmed, 0.5f);
const auto halfText = control.interpolatedWith (menuText, 0.5f);
} // namespace

// An inactive item expects the plain background even when highlighted, and an item's own colour
// survives both the highlight and, at half strength, the inactive state.
INSTANTIATE_TEST_SUITE_P (States, ComboBoxLookMenuItem, ::testing::Values (ItemCase { "plain", true, false, nullptr, control, menuText }, ItemCase { "highlighted keeps the menu text colour", true, true, nullptr, highlight, menuText }, ItemCase { "inactive is half alpha", false, false, nullptr, control, halfText }, ItemCase { "inactive ignores the highlight", false, true, nullptr, control, halfText }, ItemCase { "own colour", true, false, &dimmed, control, dimmed }, ItemCase { "own colour highlighted", true, true, &dimmed, highlight, dimmed }, ItemCase { "own colour inactive", false, false, &dimmed, control, halfDimmed }));

TEST (ComboBoxLookAndFeel, SeparatorIsAFaintLineAcrossTheMiddle)
{
    ComboBoxLookAndFeel look;
    look.setColour (juce::PopupMenu::textColourId, menuText);

    // Highlight and text are passed on purpose: the ink bounds below prove that a separator draws
    // neither, only a line inset by 5 at both ends, 100 - 10 = 90 wide, on row 5 of 11.
    const auto image = looktest::render (100, 11, control, [&] (juce::Graphics& g)
                                         { look.drawPopupMenuItem (g, { 0, 0, 100, 11 }, true, true, true, false, false, "ignored", {}, nullptr, nullptr); });

    const auto line = control.interpolatedWith (menuText, 0.3f);
    const auto ink = looktest::inkBounds (image, control);

    EXPECT_EQ (ink, juce::Rectangle<int> (5, 5, 90, 1));
    EXPECT_TRUE (looktest::colourNear (image.getPixelAt (50, 5), line, 2));
}

TEST (ComboBoxLookAndFeel, TickAndSubMenuArrowKeepTheirPlaces)
{
    ComboBoxLookAndFeel look;
    look.setColour (juce::PopupMenu::textColourId, menuText);

    const auto drawItem = [&] (bool ticked, bool subMenu)
    {
        return looktest::render (200, 24, control, [&] (juce::Graphics& g)
                                 { look.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, true, false, ticked, subMenu, {}, {}, nullptr, nullptr); });
    };

    // With empty text and neither mark nothing may be drawn, so the ink measured below comes from
    // the tick or the arrow alone.
    EXPECT_TRUE (looktest::inkBounds (drawItem (false, false), control).isEmpty());

    const auto tick = looktest::inkBounds (drawItem (true, false), control);
    EXPECT_FALSE (tick.isEmpty());
    EXPECT_LT (tick.getRight(), 30);

    const auto arrow = looktest::inkBounds (drawItem (false, true), control);
    EXPECT_FALSE (arrow.isEmpty());
    EXPECT_GT (arrow.getX(), 180);
}
