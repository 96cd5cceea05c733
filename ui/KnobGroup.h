#pragma once

#include "ui/look/KnobLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

/**
    The ten knobs of one channel strip with their captions, looks and parameter attachments.

    Each knob is named after its parameter's stem ("gain_lo"), and is attached to the stem with the
    channel's name appended ("gain_lo_left").
*/
class KnobGroup final
{
public:
    static constexpr int numKnobs = 10;

    explicit KnobGroup (juce::AudioProcessorValueTreeState& state);
    ~KnobGroup();

    /** Styles the knobs and their captions, adds the listeners and puts them into parent. */
    void setUpKnobs (juce::Slider::Listener* panelListener, juce::Slider::Listener* extraListener, juce::Component* parent);

    /** Attaches each knob to its parameter of the channel; each knob takes the parameter's range,
        text and current value. */
    void attachKnobs (const juce::String& channelName);

    /** The knob with this component name ("lo" ... "hi_cut"), or nullptr. */
    juce::Slider* findKnob (const juce::String& name);

    /** The caption above a knob, or nullptr. */
    juce::Label* findCaption (const juce::String& name);

    /** The knobs in the unit's order: "lo", "mid", "hi", "gain_lo", "gain_mid", "gain_hi",
        "gain_input", "gain_output", "lo_cut", "hi_cut". */
    std::array<juce::Slider, numKnobs> sliders;

private:
    struct Caption
    {
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    // An array is destroyed from its last element to its first, and each caption's attachment
    // before its label: every attachment goes before the knob it holds.
    std::array<Caption, numKnobs> captions;

    juce::AudioProcessorValueTreeState& parameterState;

    KnobLookAndFeel inputOutputLook { juce::Colour (0xFFFFFFFF), 2 };
    KnobLookAndFeel hiCutLook { juce::Colour (0xFFFFFFFF), 0 };
    KnobLookAndFeel loCutLook { juce::Colour (0xFFFFFFFF), 1 };
    KnobLookAndFeel hiBandLook { juce::Colour (0xFFD3B8D9), 3 };
    KnobLookAndFeel hiGainLook { juce::Colour (0xFFD3B8D9), 2 };
    KnobLookAndFeel midBandLook { juce::Colour (0xFF5CC0B1), 3 };
    KnobLookAndFeel midGainLook { juce::Colour (0xFF5CC0B1), 2 };
    KnobLookAndFeel loBandLook { juce::Colour (0xFFF37B8A), 3 };
    KnobLookAndFeel loGainLook { juce::Colour (0xFFF37B8A), 2 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobGroup)
};
