#include "ui/look/ComboBoxLookAndFeel.h"

#include "ui/look/Palette.h"

ComboBoxLookAndFeel::ComboBoxLookAndFeel() = default;

ComboBoxLookAndFeel::~ComboBoxLookAndFeel() = default;

void ComboBoxLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (palette::control);
    g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 153));
    g.drawRect (0, 0, width, height, 1);
}

void ComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             bool isSeparator, bool isActive, bool isHighlighted,
                                             bool isTicked, bool hasSubMenu,
                                             const juce::String& text, const juce::String& shortcutKeyText,
                                             const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    if (isSeparator || ! (isActive && isHighlighted))
    {
        juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                                 text, shortcutKeyText, icon, textColourToUse);
        return;
    }

    // The item's own colour says whether its unit is attached; the highlight must not hide that.
    // So the highlight is filled here and the item drawn on it as an unhighlighted one.
    g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
    g.fillRect (area.reduced (1));

    const auto textColour = textColourToUse != nullptr ? *textColourToUse
                                                       : findColour (juce::PopupMenu::textColourId);
    juce::LookAndFeel_V4::drawPopupMenuItem (g, area, false, true, false, isTicked, hasSubMenu,
                                             text, shortcutKeyText, icon, &textColour);
}

void ComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                        int, int, int, int, juce::ComboBox&)
{
    g.setColour (palette::control);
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
