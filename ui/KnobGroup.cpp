#include "KnobGroup.h"

#include "model/ChannelParameters.h"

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
    for (auto& knob : sliders)
        knob.setLookAndFeel (nullptr);
}

void KnobGroup::setUpKnobs (juce::Slider::Listener* panelListener, juce::Slider::Listener* extraListener, juce::Component* parent)
{
    struct Style
    {
        const char* name;
        double minimum, maximum;
        const char* suffix;
        KnobLookAndFeel* look;
        const char* caption;
        juce::uint32 captionColour;
    };

    // The ranges only hold until the knobs are attached; the parameters' own ranges replace them.
    const Style styles[] = {
        { "lo", 20, 500, " Hz", &loBandLook, "LO", 0xFFF37B8A },
        { "mid", 500, 4000, " Hz", &midBandLook, "MID", 0xFF5CC0B1 },
        { "hi", 4, 20, " kHz", &hiBandLook, "HI", 0xFFD3B8D9 },
        { "gain_lo", -10, 10, " dB", &loGainLook, "", 0xFFFFFFFF },
        { "gain_mid", -10, 10, " dB", &midGainLook, "", 0xFFFFFFFF },
        { "gain_hi", -10, 10, " dB", &hiGainLook, "", 0xFFFFFFFF },
        { "gain_input", -20, 20, " dB", &inputOutputLook, "INPUT", 0xFFFFFFFF },
        { "gain_output", -20, 20, " dB", &inputOutputLook, "OUTPUT", 0xFFFFFFFF },
        { "lo_cut", 20, 400, " Hz", &loCutLook, "LO CUT", 0xFFFFFFFF },
        { "hi_cut", 6, 20, " kHz", &hiCutLook, "HI CUT", 0xFFFFFFFF },
    };

    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto& knob = sliders[i];
        const auto* style = std::find_if (std::begin (styles), std::end (styles), [&knob] (const Style& s)
                                          { return knob.getName() == s.name; });
        jassert (style != std::end (styles));

        if (style == std::end (styles))
            continue;

        knob.setLookAndFeel (style->look);
        knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, knob.getTextBoxHeight());
        knob.setRange (style->minimum, style->maximum, 0);
        knob.setNumDecimalPlacesToDisplay (0);
        knob.setTextValueSuffix (style->suffix);
        knob.addListener (panelListener);

        if (extraListener != nullptr)
            knob.addListener (extraListener);

        parent->addAndMakeVisible (knob);

        auto& caption = captions[i].label;
        caption.setText (style->caption, juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        caption.setColour (juce::Label::textColourId, juce::Colour (style->captionColour));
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
