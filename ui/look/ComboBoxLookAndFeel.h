#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The preset and device selectors: a flat box without an arrow whose text spans the whole
    width, and a pop-up menu on the panel's control colour.

    Unlike the base look, a highlighted menu item keeps its own text colour, so the dimmed
    entries of absent units stay recognisable when the pointer is over them.
*/
class ComboBoxLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ComboBoxLookAndFeel();
    ~ComboBoxLookAndFeel() override;

    /** Fills the menu with the control colour inside a faint outline. */
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;

    /** Draws one menu item or separator; see the class description for the highlight. */
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    /** Draws the flat box with a black outline and no arrow. */
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;

    /** Gives the box's label the full width of the box. */
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboBoxLookAndFeel)
};
