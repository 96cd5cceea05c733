#pragma once

#include "ui/look/KnobLookAndFeel.h"
#include "ui/look/Palette.h"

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

    /** Places the knobs, moved x pixels to the right; the captions follow their knobs. */
    void layOut (int x);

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

    KnobLookAndFeel inputOutputLook { palette::plain, 2 };
    KnobLookAndFeel hiCutLook { palette::plain, 0 };
    KnobLookAndFeel loCutLook { palette::plain, 1 };
    KnobLookAndFeel hiBandLook { palette::highBand, 3 };
    KnobLookAndFeel hiGainLook { palette::highBand, 2 };
    KnobLookAndFeel midBandLook { palette::midBand, 3 };
    KnobLookAndFeel midGainLook { palette::midBand, 2 };
    KnobLookAndFeel loBandLook { palette::lowBand, 3 };
    KnobLookAndFeel loGainLook { palette::lowBand, 2 };

    struct Style
    {
        double minimum, maximum;
        const char* suffix;
        KnobLookAndFeel* look;
        const char* caption;
        juce::Colour captionColour;
    };

    // One row per knob, in the knobs' order (the unit's: lo, mid, hi, the three band gains, input,
    // output, low cut, high cut). The ranges only hold until the knobs are attached; the
    // parameters' own ranges replace them. Where each knob sits is in ui/FrontPanelLayout.h.
    const std::array<Style, numKnobs> styles { {
        { 20, 500, " Hz", &loBandLook, "LO", palette::lowBand },
        { 500, 4000, " Hz", &midBandLook, "MID", palette::midBand },
        { 4, 20, " kHz", &hiBandLook, "HI", palette::highBand },
        { -10, 10, " dB", &loGainLook, "", palette::plain },
        { -10, 10, " dB", &midGainLook, "", palette::plain },
        { -10, 10, " dB", &hiGainLook, "", palette::plain },
        { -20, 20, " dB", &inputOutputLook, "INPUT", palette::plain },
        { -20, 20, " dB", &inputOutputLook, "OUTPUT", palette::plain },
        { 20, 400, " Hz", &loCutLook, "LO CUT", palette::plain },
        { 6, 20, " kHz", &hiCutLook, "HI CUT", palette::plain },
    } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobGroup)
};
