/*
 * Builds a strip's ten rotary knobs, captions and parameter links, with one index running through
 * the stems, sliders, styles and captions. The constructor names the sliders, and attachment,
 * layout and lookup work from those names. setUpKnobs must run before attachKnobs, because its
 * provisional ranges would otherwise overwrite the parameters' own.
 */
#include "KnobGroup.h"
#include "FrontPanelLayout.h"

#include "model/ChannelParameters.h"
#include "ui/look/Palette.h"

KnobGroup::KnobGroup (juce::AudioProcessorValueTreeState& state)
    : parameterState (state)
{
    // The knobs are the first ten controls of a channel in the unit's order.
    const auto& stems = kx7::channelStemsInDeviceOrder();

    for (size_t i = 0; i < sliders.size(); ++i)
        sliders[i].setName (stems[(int) i]);
}

KnobGroup::~KnobGroup()
{
    // The looks are declared after the sliders and so are destroyed first; clearing the pointers
    // leaves no slider referring to a dead look.
    for (auto& knob : sliders)
        knob.setLookAndFeel (nullptr);
}

void KnobGroup::setUpKnobs (juce::Slider::Listener* panelListener, juce::Slider::Listener* extraListener, juce::Component* parent)
{
    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto& knob = sliders[i];
        const auto* style = &styles[i];

        knob.setLookAndFeel (style->look);
        knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, knob.getTextBoxHeight());
        knob.setRange (style->minimum, style->maximum, 0);
        knob.setNumDecimalPlacesToDisplay (0);
        knob.setTextValueSuffix (style->suffix);
        knob.addListener (panelListener);

        // Only the extra listener is optional; panelListener is added unchecked and must not be
        // null.
        if (extraListener != nullptr)
            knob.addListener (extraListener);

        parent->addAndMakeVisible (knob);

        auto& caption = captions[i].label;
        caption.setText (style->caption, juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        caption.setColour (juce::Label::textColourId, style->captionColour);
        // False puts the caption above the knob instead of to its left; it then moves with the
        // knob, so layOut places only sliders.
        caption.attachToComponent (&knob, false);
        parent->addAndMakeVisible (caption);
    }
}

void KnobGroup::attachKnobs (const juce::String& channelName)
{
    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto& knob = sliders[i];
        captions[i].attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            parameterState, kx7::channelParameterId (knob.getName(), channelName), knob);
    }
}

void KnobGroup::layOut (int x)
{
    // With x = 550, "lo" moves from 130 to 680 and keeps its y of 148.
    for (auto& knob : sliders)
        knob.setBounds (frontPanel::boundsOf (frontPanel::strip, knob.getName()).translated (x, 0));
}

juce::Slider* KnobGroup::findKnob (const juce::String& name)
{
    for (auto& knob : sliders)
        if (knob.getName() == name)
            return &knob;

    return nullptr;
}

juce::Label* KnobGroup::findCaption (const juce::String& name)
{
    for (size_t i = 0; i < sliders.size(); ++i)
        if (sliders[i].getName() == name)
            return &captions[i].label;

    return nullptr;
}
