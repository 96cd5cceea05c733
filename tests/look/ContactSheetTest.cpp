/*
 * Paints pictures, knobs, buttons, a preset row, headings and a menu into one image and writes it
 * out as a PNG. Each section painter takes the y where it starts and returns the y where the next
 * may start, so the test can chain them without knowing their heights. Pictures span the sheet,
 * knobs go below on the left with buttons, preset row and menu stacked on the right, and the
 * headings follow under whichever column ends lower. Components are painted directly, without a
 * window or parent.
 */
#include "LookTestHelpers.h"

#include "KX7Resources.h"
#include "ui/look/ButtonLookAndFeel.h"
#include "ui/look/ComboBoxLookAndFeel.h"
#include "ui/look/KnobLookAndFeel.h"
#include "ui/look/TextButtonLookAndFeel.h"

// Renders every picture and a sample of every look into one PNG in the build folder, so that
// a person can check the artwork at a glance. The checks here only make sure it was written.
namespace
{
const juce::Colour panel { 0xff2b2b2b };
const juce::Colour cellEdge { 0xff454545 };
const juce::Colour caption { 0xffb0b0b0 };

// Paints a component that has no parent. The origin moves first, because the clip is given in the
// component's own coordinates; the saved state then undoes both for the next caller. The component
// needs its bounds set beforehand, since empty bounds would clip everything away.
void paintAt (juce::Graphics& g, juce::Component& c, int x, int y)
{
    juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (x, y);
    g.reduceClipRegion (c.getLocalBounds()); // as its parent would on screen
    c.paintEntireComponent (g, true);
}

// Leaves its colour and font set on g, as label() does, so a caller that fills or draws afterwards
// has to choose its own colour.
void heading (juce::Graphics& g, const juce::String& text, int x, int y)
{
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText (text, x, y, 800, 24, juce::Justification::centredLeft);
}

void label (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour (caption);
    g.setFont (juce::Font (13.0f));
    g.drawFittedText (text, area, juce::Justification::centred, 1);
}

// Each picture scaled into its own cell; canvas pictures are cropped to what they draw,
// which is what their buttons show.
int drawPictures (juce::Graphics& g, int top)
{
    // Seven columns of 240 from x = 10 end at 1690, just inside the 1700-pixel sheet.
    constexpr int columns = 7, cellW = 240, cellH = 130, captionH = 20;
    heading (g, "Pictures (scaled to fit; dimension = drawn size in view-box units)", 10, top);
    top += 30;

    for (int i = 0; i < kx7resources::namedResourceListSize; ++i)
    {
        // Cells fill row by row: picture 8 lands in column 1 of row 1, at x = 250 and y = top +
        // 130.
        const auto cell = juce::Rectangle<int> (10 + (i % columns) * cellW, top + (i / columns) * cellH, cellW, cellH);
        g.setColour (cellEdge);
        g.drawRect (cell.reduced (2));

        int size = 0;
        const auto* data = kx7resources::getNamedResource (kx7resources::namedResourceList[i], size);
        const auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);
        // What remains for the picture is 220 x 90: the cell less 10 on each side, less the
        // caption strip.
        const auto area = cell.reduced (10).withTrimmedBottom (captionH).toFloat();

        // A picture that cannot be parsed is named in its cell and does not fail the test, so it
        // shows only to someone looking at the sheet.
        if (drawable != nullptr)
        {
            drawable->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
            const auto b = drawable->getDrawableBounds();
            label (g, juce::String (kx7resources::originalFilenames[i]) + "  " + juce::String (b.getWidth(), 1) + " x " + juce::String (b.getHeight(), 1),
                   cell.reduced (4).removeFromBottom (captionH));
        }
        else
        {
            label (g, juce::String (kx7resources::originalFilenames[i]) + ": DOES NOT PARSE", cell);
        }
    }

    // The height is fixed at four rows, room for 28 pictures. A 29th would start a fifth row and
    // run into the next sections unless this number and the sheet height grow with it.
    return top + 4 * cellH + 10;
}

int drawKnobs (juce::Graphics& g, int top)
{
    heading (g, "Knobs: arcMode 0, 1, 2, 3 at 0, 0.25, 0.5, 0.75, 1 (100 x 100, text box below)", 10, top);
    top += 30;

    // Pairs each arc mode with its colour; the look's constructor takes the two in the opposite
    // order.
    const std::pair<int, juce::Colour> modes[] { { 0, juce::Colours::white }, { 1, juce::Colours::white }, { 2, juce::Colour (0xfff37b8a) }, { 3, juce::Colour (0xff5cc0b1) } };

    for (int row = 0; row < 4; ++row)
    {
        KnobLookAndFeel look (modes[row].second, modes[row].first);
        label (g, "arcMode " + juce::String (modes[row].first), { 10, top + row * 105 + 40, 70, 20 });

        for (int column = 0; column < 5; ++column)
        {
            juce::Slider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow);
            knob.setLookAndFeel (&look);
            // Only the width of the text box changes, to 50; the height is read back from the
            // slider and passed through.
            knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, knob.getTextBoxHeight());
            knob.setRange (-10.0, 10.0, 0.0);
            knob.setNumDecimalPlacesToDisplay (0);
            knob.setTextValueSuffix (" dB");
            // Columns 0 to 4 give -10, -5, 0, 5 and 10, which over the range of -10 to 10 are the
            // quarter steps named in the heading.
            knob.setValue (-10.0 + 5.0 * column, juce::dontSendNotification);
            knob.setBounds (0, 0, 100, 100);
            // The last knob starts at 85 + 4 * 105 = 505 and ends at 605, clear of the size
            // samples that begin at 630.
            paintAt (g, knob, 85 + column * 105, top + row * 105);
            knob.setLookAndFeel (nullptr);
        }
    }

    // The two sizes the geometry is specified for, as the framework would lay them out.
    KnobLookAndFeel small (juce::Colours::white, 1);
    // Only fills the slider argument of drawRotarySlider. The position is passed separately as
    // 0.6, so this slider's own value is never set.
    juce::Slider dummy;
    g.setColour (juce::Colours::black);
    g.fillRect (630, top, 75, 75);
    g.fillRect (720, top, 100, 60);
    // The arc runs from 1.2 pi to 2.8 pi, a sweep of 1.6 pi, so position 0.6 points at 1.2 pi +
    // 0.96 pi = 2.16 pi.
    small.drawRotarySlider (g, 630, top, 75, 75, 0.6f, juce::MathConstants<float>::pi * 1.2f,
                            juce::MathConstants<float>::pi * 2.8f, dummy);
    small.drawRotarySlider (g, 720, top, 100, 60, 0.6f, juce::MathConstants<float>::pi * 1.2f,
                            juce::MathConstants<float>::pi * 2.8f, dummy);
    label (g, "75 x 75 / 100 x 60 on black", { 630, top + 80, 190, 20 });

    return top + 4 * 105 + 10;
}

// Draws three rows: text button states, stereo modes with the sync button, and switches. Both
// looks are declared ahead of every button and so outlive them, and each button drops its look as
// soon as it is painted.
int drawButtons (juce::Graphics& g, int left, int top)
{
    heading (g, "Buttons", left, top);
    top += 30;

    TextButtonLookAndFeel textLook;
    ButtonLookAndFeel pictureLook;

    // "on" has the same button state as "off"; what sets it apart is the toggle state, switched on
    // below for index 1 only.
    const std::pair<const char*, juce::Button::ButtonState> states[] {
        { "off", juce::Button::buttonNormal }, { "on", juce::Button::buttonNormal }, { "over", juce::Button::buttonOver }, { "down", juce::Button::buttonDown }
    };

    for (int i = 0; i < 4; ++i)
    {
        juce::TextButton button ("IN");
        button.setLookAndFeel (&textLook);
        button.setBounds (0, 0, 50, 50);
        button.setToggleState (i == 1, juce::dontSendNotification);
        button.setState (states[i].second);
        paintAt (g, button, left + i * 70, top);
        label (g, states[i].first, { left + i * 70 - 5, top + 52, 60, 18 });
        button.setLookAndFeel (nullptr);
    }

    top += 80;

    // The stereo-mode buttons as the editor shows them, stereo on.
    const std::tuple<const char*, int, const char*> modes[] {
        { kx7resources::dual_mono_button_svg, kx7resources::dual_mono_button_svgSize, "dual mono" },
        { kx7resources::stereo_button_svg, kx7resources::stereo_button_svgSize, "stereo (on)" },
        { kx7resources::mid_button_svg, kx7resources::mid_button_svgSize, "mid/side" }
    };

    for (int i = 0; i < 3; ++i)
    {
        const auto& [data, size, name] = modes[i];
        juce::DrawableButton button (name, juce::DrawableButton::ImageOnButtonBackground);
        // The text look is used here although these are picture buttons: it is the one that draws
        // a button behind the picture, while ButtonLookAndFeel shows the picture alone.
        button.setLookAndFeel (&textLook);
        const auto picture = juce::Drawable::createFromImageData (data, (size_t) size);
        // The button keeps its own copy of the picture, so the local drawable may go at the end of
        // the pass.
        button.setImages (picture.get());
        button.setToggleState (i == 1, juce::dontSendNotification);
        button.setBounds (0, 0, 50, 50);
        // The step equals the button width, so the three buttons touch.
        paintAt (g, button, left + i * 50, top);
        button.setLookAndFeel (nullptr);
    }

    {
        juce::DrawableButton sync ("sync_button", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize);
        sync.setLookAndFeel (&textLook);
        const auto picture = juce::Drawable::createFromImageData (kx7resources::sync_svg, kx7resources::sync_svgSize);
        // The two null slots are the pressed and disabled pictures of the off state; the last two
        // arguments are the normal and hovered pictures of the on state.
        sync.setImages (picture.get(), picture.get(), nullptr, nullptr, picture.get(), picture.get());
        sync.setBounds (0, 0, 25, 25);
        // Painting happens at once, so one button can be drawn twice with only its toggle state
        // changed in between. An offset of 12 centres its 25 pixels in the 50-pixel row.
        paintAt (g, sync, left + 180, top + 12);
        sync.setToggleState (true, juce::dontSendNotification);
        paintAt (g, sync, left + 215, top + 12);
        sync.setLookAndFeel (nullptr);
    }

    label (g, "stereo modes / sync off, on", { left, top + 52, 260, 18 });
    top += 80;

    // A row of switches in their 50 x 25 buttons, as on the panel.
    const std::pair<const char*, int> switches[] {
        { kx7resources::switch_deact_red_svg, kx7resources::switch_deact_red_svgSize },
        { kx7resources::switch_act_red_svg, kx7resources::switch_act_red_svgSize },
        { kx7resources::switch_act_green_over_svg, kx7resources::switch_act_green_over_svgSize },
        { kx7resources::switch_deact_magenta_svg, kx7resources::switch_deact_magenta_svgSize },
        { kx7resources::switch_act_svg, kx7resources::switch_act_svgSize }
    };

    for (int i = 0; i < 5; ++i)
    {
        juce::DrawableButton button ("switch", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize);
        button.setLookAndFeel (&pictureLook);
        const auto picture = juce::Drawable::createFromImageData (switches[i].first, (size_t) switches[i].second);
        button.setImages (picture.get());
        button.setBounds (0, 0, 50, 25);
        paintAt (g, button, left + i * 55, top);
        button.setLookAndFeel (nullptr);
    }

    label (g, "switches in 50 x 25 picture buttons", { left, top + 28, 280, 18 });
    return top + 60;
}

// Lays out reset, step left, selector, step right and save without gaps: buttons at 0 and 25, the
// box from 50 to 250, then buttons at 250 and 275.
int drawPresetRow (juce::Graphics& g, int left, int top)
{
    heading (g, "Preset row: connected step buttons around the selector", left, top);
    top += 30;

    TextButtonLookAndFeel buttonLook;
    ComboBoxLookAndFeel boxLook;

    // Picture data, its size, x offset from the left of the row, and the edges that join a
    // neighbour.
    const std::tuple<const char*, int, int, int> buttons[] {
        { kx7resources::reset_arrow_svg, kx7resources::reset_arrow_svgSize, 0, 0 },
        { kx7resources::dropdown_button_left_svg, kx7resources::dropdown_button_left_svgSize, 25, juce::Button::ConnectedOnRight },
        { kx7resources::dropdown_button_right_svg, kx7resources::dropdown_button_right_svgSize, 250, juce::Button::ConnectedOnLeft },
        { kx7resources::save_arrow_svg, kx7resources::save_arrow_svgSize, 275, 0 }
    };

    for (const auto& [data, size, x, edges] : buttons)
    {
        juce::DrawableButton button ("preset", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize);
        button.setLookAndFeel (&buttonLook);
        const auto picture = juce::Drawable::createFromImageData (data, (size_t) size);
        button.setImages (picture.get());
        // Each step button is marked as connected on the side that meets the box, the left one on
        // its right edge and the right one on its left edge; reset and save have no connected
        // edge.
        button.setConnectedEdges (edges);
        button.setBounds (0, 0, 25, 25);
        paintAt (g, button, left + x, top);
        button.setLookAndFeel (nullptr);
    }

    juce::ComboBox box ("preset");
    box.setLookAndFeel (&boxLook);
    box.setJustificationType (juce::Justification::centred);
    box.addItem ("Vocal Air", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    box.setBounds (0, 0, 200, 25);
    paintAt (g, box, left + 50, top);

    juce::ComboBox longBox ("device");
    longBox.setLookAndFeel (&boxLook);
    longBox.addItem ("Quorlan_KX7 0123456789ABCDEF-long-serial", 1);
    longBox.setSelectedId (1, juce::dontSendNotification);
    // The same size as the preset box, so that the long name has to fill the whole width.
    longBox.setBounds (0, 0, 200, 25);
    paintAt (g, longBox, left + 320, top);
    label (g, "long text uses the full width, no arrow", { left + 320, top + 28, 200, 18 });

    box.setLookAndFeel (nullptr);
    longBox.setLookAndFeel (nullptr);
    return top + 60;
}

// The headings at their own size in the buttons that show them, clipped as on the panel,
// and the left one twice as large to judge the lettering.
int drawHeadings (juce::Graphics& g, int top)
{
    heading (g, "Headings at 1:1 in their 500 x 100 and 500 x 25 picture buttons; below, the left one at 2:1", 10, top);
    top += 30;

    ButtonLookAndFeel look;
    // Picture data, its size, x, button height and a downward shift. The divider's button is only
    // 25 high, so it is moved down by 35 to sit near the middle of the 100-pixel ones beside it.
    const std::tuple<const char*, int, int, int, int> items[] {
        { kx7resources::title_svg, kx7resources::title_svgSize, 10, 100, 0 },
        { kx7resources::title_right_svg, kx7resources::title_right_svgSize, 560, 100, 0 },
        { kx7resources::filter_divider_svg, kx7resources::filter_divider_svgSize, 1110, 25, 35 }
    };

    for (const auto& [data, size, x, h, dy] : items)
    {
        juce::DrawableButton button ("heading", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize);
        button.setLookAndFeel (&look);
        const auto picture = juce::Drawable::createFromImageData (data, (size_t) size);
        button.setImages (picture.get());
        button.setBounds (0, 0, 500, h);
        g.setColour (cellEdge);
        // The frame lies one pixel outside the button, hence 502 wide and h + 2 high. It marks the
        // clip edge without covering the heading.
        g.drawRect (x - 1, top + dy - 1, 502, h + 2);
        paintAt (g, button, x, top + dy);
        button.setLookAndFeel (nullptr);
    }

    top += 110;
    const auto title = juce::Drawable::createFromImageData (kx7resources::title_svg, kx7resources::title_svgSize);
    const auto bounds = title->getDrawableBounds();
    // The target is twice the drawn size in both directions, so the fit comes out at exactly 2:1.
    title->drawWithin (g, { 10.0f, (float) top, bounds.getWidth() * 2.0f, bounds.getHeight() * 2.0f },
                       juce::RectanglePlacement::centred, 1.0f);
    return top + juce::roundToInt (bounds.getHeight() * 2.0f) + 10;
}

int drawMenu (juce::Graphics& g, int left, int top)
{
    heading (g, "Pop-up menu (default colours; dimmed = a unit that is gone)", left, top);
    top += 30;

    ComboBoxLookAndFeel look;
    // Taken from the look's own text colour so that it follows a change of the defaults. The items
    // below hold its address, so it has to live as long as they do.
    const auto dim = look.findColour (juce::PopupMenu::textColourId).withAlpha (0.4f);

    // The arguments for one drawPopupMenuItem call. A null colour leaves the choice to the look.
    struct Item
    {
        const char* text;
        bool separator, active, highlighted, ticked, subMenu;
        const juce::Colour* colour;
    };

    const Item items[] {
        { "None", false, true, false, false, false, nullptr },
        { "Quorlan_KX7 0001 (ticked)", false, true, false, true, false, nullptr },
        { "Quorlan_KX7 0002 (highlighted)", false, true, true, false, false, nullptr },
        { "Quorlan_KX7 0003 (dimmed, highlighted)", false, true, true, false, false, &dim },
        { "Quorlan_KX7 0004 (dimmed)", false, true, false, false, false, &dim },
        { "", true, true, false, false, false, nullptr },
        { "Inactive item", false, false, false, false, false, nullptr },
        { "Sub-menu", false, true, false, false, true, nullptr }
    };

    constexpr int width = 300, itemH = 24;
    // Counts each entry as a full row plus 4 pixels above and below: 8 * 24 + 8 = 200. The
    // separator takes only half a row, so the entries end at 184.
    const int height = (int) std::size (items) * itemH + 8;

    // Without the saved state the moved origin and the narrow clip would carry over to whatever is
    // painted next.
    juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (left, top);
    g.reduceClipRegion (0, 0, width, height); // the background fills whatever it is given
    look.drawPopupMenuBackground (g, width, height);

    int y = 4;
    for (const auto& item : items)
    {
        const auto h = item.separator ? itemH / 2 : itemH;
        // Items are inset by one pixel on the left and right, so a highlight does not paint over
        // the outline of the menu background.
        look.drawPopupMenuItem (g, { 1, y, width - 2, h }, item.separator, item.active, item.highlighted,
                                item.ticked, item.subMenu, item.text, {}, nullptr, item.colour);
        y += h;
    }

    return top + height + 10;
}
} // namespace

TEST (LookContactSheet, RendersEveryPictureAndLook)
{
    // The software image type keeps the sheet in plain memory, with no need for the platform's own
    // graphics.
    juce::Image sheet (juce::Image::RGB, 1700, 1560, true, juce::SoftwareImageType());

    {
        // The inner scope ends the Graphics object before the image is encoded, so that all
        // drawing has reached the sheet.
        juce::Graphics g (sheet);
        g.fillAll (panel);

        auto y = drawPictures (g, 10);
        const auto looksTop = y;
        y = drawKnobs (g, y);

        auto right = drawButtons (g, 860, looksTop);
        right = drawPresetRow (g, 860, right);
        right = drawMenu (g, 860, right);
        // With the present sizes the knobs end at 1030 and the menu at 1150, so the headings start
        // at 1150.
        y = drawHeadings (g, juce::jmax (y, right));
        // Drawing past the bottom would be cut off silently, so this check is what tells that the
        // sheet must grow. The headings end at 1300 plus twice the title's height, which leaves
        // room for a title 130 units high.
        EXPECT_LE (y, sheet.getHeight());
    }

    const auto file = juce::File (KX7_BUILD_DIR).getChildFile ("contact-sheet.png");
    // FileOutputStream appends to a file that exists, so an old sheet left in place would keep its
    // bytes in front of the new ones.
    file.deleteFile();

    {
        // Closed at the end of this scope, so that everything is on disk before the size is read.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (sheet, out));
    }

    // Guards only against an empty or nearly empty file; whether the artwork looks right is left
    // to the person opening the sheet at the printed path.
    EXPECT_GT (file.getSize(), 10000);
    std::cout << "contact sheet: " << file.getFullPathName() << std::endl;
}
