#include "LookTestHelpers.h"

#include "ui/look/ButtonLookAndFeel.h"

TEST (ButtonLookAndFeel, PictureButtonShowsOnlyItsPicture)
{
    // A plain square picture: whatever shows outside it would be a button background.
    juce::DrawableRectangle picture;
    picture.setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, 10.0f, 10.0f)));
    picture.setFill (juce::Colours::white);

    // The fitted style scales the picture into the button's inner half; the other keeps its size.
    const std::pair<juce::DrawableButton::ButtonStyle, juce::Rectangle<int>> cases[] {
        { juce::DrawableButton::ImageOnButtonBackground, { 12, 12, 26, 26 } },
        { juce::DrawableButton::ImageOnButtonBackgroundOriginalSize, { 20, 20, 10, 10 } },
    };

    for (const auto& [style, expected] : cases)
    {
        SCOPED_TRACE ((int) style);
        ButtonLookAndFeel look;
        juce::DrawableButton button ("picture", style);
        button.setLookAndFeel (&look);
        button.setImages (&picture);
        button.setBounds (0, 0, 50, 50);

        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            button.setState (state);
            button.setToggleState (state == juce::Button::buttonDown, juce::dontSendNotification);

            const auto image = looktest::snapshot (button);
            const auto ink = looktest::inkBounds (image, juce::Colours::transparentBlack);

            EXPECT_EQ (ink, expected);
        }

        button.setLookAndFeel (nullptr);
    }
}
