#include "ui/look/ComboBoxLookAndFeel.h"

namespace
{
const juce::Colour controlColour { 0xff3f4040 };
}

ComboBoxLookAndFeel::ComboBoxLookAndFeel() = default;

ComboBoxLookAndFeel::~ComboBoxLookAndFeel() = default;

void ComboBoxLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (controlColour);
    g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 153));
    g.drawRect (0, 0, width, height, 1);
}

void ComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             bool isSeparator, bool isActive, bool isHighlighted,
                                             bool isTicked, bool hasSubMenu,
                                             const juce::String& text, const juce::String& shortcutKeyText,
                                             const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        r.removeFromTop (juce::roundToInt ((float) r.getHeight() * 0.5f - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 76));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    const auto textColour = textColourToUse != nullptr ? *textColourToUse
                                                       : findColour (juce::PopupMenu::textColourId);
    auto r = area.reduced (1);

    if (isActive && isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);

        // The item's own colour says whether its unit is attached; the highlight must not hide that.
        g.setColour (textColour);
    }
    else
    {
        g.setColour (textColour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFont();
    const auto maxFontHeight = (float) r.getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    g.setFont (font);

    const auto iconArea = r.removeFromLeft (juce::roundToInt (maxFontHeight)).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto arrowX = (float) r.removeFromRight ((int) arrowH).getX();
        const auto halfH = (float) r.getCentreY();

        juce::Path arrow;
        arrow.startNewSubPath (arrowX, halfH - arrowH * 0.5f);
        arrow.lineTo (arrowX + arrowH * 0.6f, halfH);
        arrow.lineTo (arrowX, halfH + arrowH * 0.5f);

        g.strokePath (arrow, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        shortcutFont.setHeight (shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);

        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void ComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                        int, int, int, int, juce::ComboBox&)
{
    g.setColour (controlColour);
    g.fillRect (0, 0, width, height);

    // Stroked on the half-pixel line, so the 1-pixel outline covers exactly the edge pixels.
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (juce::Rectangle<float> (0.5f, 0.5f,
                                                    (float) juce::jmax (0, width - 1),
                                                    (float) juce::jmax (0, height - 1)),
                            0.0f, 1.0f);
}

void ComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // No arrow is drawn, so the text may use the full width.
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    label.setMinimumHorizontalScale (1.0f);
}
