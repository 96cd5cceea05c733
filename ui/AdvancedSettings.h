#pragma once

#include "model/UnitSession.h"
#include "ui/look/KnobLookAndFeel.h"
#include "ui/look/TextButtonLookAndFeel.h"

#include <array>

// The engineering dialog's namespace is tm. The C library already declares a struct tm at the
// global scope, so the namespace lives inside ours: kx7::tm.
namespace kx7::tm
{
/**
    The engineering dialog: twelve toggle buttons and twenty-four knobs, each driving one of the
    unit's extra device indices directly ("button<i>" index 50 + i, "knob<i>" index 70 + i).

    Nothing here is a parameter: the controls start off and at 0 in every new dialog, and each
    change goes straight onto the queue to the unit.
*/
class AdvancedSettings final : public juce::Component,
                               public juce::Button::Listener,
                               public juce::Slider::Listener
{
public:
    explicit AdvancedSettings (kx7::UnitSession& session);
    ~AdvancedSettings() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void sliderValueChanged (juce::Slider*) override;

    /** The device index of a control's component name, or -1 for a name that is not one of ours. */
    static int deviceIndexFor (const juce::String& componentName);

    static constexpr int numButtons = 12;
    static constexpr int numKnobs = 24;
    static constexpr int firstButtonIndex = 50;
    static constexpr int firstKnobIndex = 70;
    static_assert (firstButtonIndex >= wire::numParameters, "the dialog's indices must not land on a parameter");
    static constexpr int dialogWidth = 490;
    static constexpr int dialogHeight = 365;

    std::array<juce::TextButton, numButtons> buttons;
    std::array<juce::Slider, numKnobs> knobs;

private:
    KnobLookAndFeel knobLook { juce::Colour (0xffffffff), 1 };
    TextButtonLookAndFeel buttonLook;
    kx7::UnitSession* session = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedSettings)
};

/** Opens a new dialog in a modal window titled "Advanced Settings" and returns at once. */
void launchAdvancedSettings (kx7::UnitSession& session);
} // namespace kx7::tm
