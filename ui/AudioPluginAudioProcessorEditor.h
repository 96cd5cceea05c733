#pragma once

#include "device/DeviceManager.h"
#include "device/HidControlThread.h"
#include "ui/ChannelPanel.h"
#include "ui/FrontPanelLayout.h"
#include "ui/look/ButtonLookAndFeel.h"
#include "ui/look/ComboBoxLookAndFeel.h"
#include "ui/look/TextButtonLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class AudioPluginAudioProcessor;

/**
    The whole front panel of the unit, 1110 × 625 pixels: both channel strips, the channel
    headings, the stereo-mode buttons, the sync button and the device selector.

    It routes the stereo-mode and sync buttons to the unit, opens the unit chosen in the
    selector, and while the channels are linked in stereo mirrors each control of one channel
    onto the other on screen.
*/
class AudioPluginAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                              public juce::Button::Listener,
                                              public juce::ComboBox::Listener,
                                              public juce::Slider::Listener
{
public:
    /** The front panel of the processor; both channels keep their presets in presetFolder, or in
        the usual preset folder if it is not given. */
    AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor,
                                     juce::AudioProcessorValueTreeState& parameterState,
                                     HidControlThread& hidThread,
                                     const juce::File& presetFolder = {});
    ~AudioPluginAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void sliderValueChanged (juce::Slider*) override;

    static constexpr int editorWidth = frontPanel::width;
    static constexpr int editorHeight = frontPanel::height;
    static constexpr int stereoModeRadioGroup = 1001;

    /** The sync button's tooltip once the unit has not answered a state request. */
    static constexpr const char* noAnswerTooltip = "The unit did not answer the state request; its own changes are still followed.";

    /** The sync button's tooltip while the unit's state is being fetched or followed. */
    static constexpr const char* syncTooltip = "Sync: take over the unit's settings and follow its own controls";

private:
    /** Asks the open unit (or the one being opened) for its state and takes it over. */
    void fetchUnitState (bool unitBeingOpened = false);
    void restoreMirroredControls();
    void mirrorSwitch (juce::Button& clicked);
    void addStereoModeButton (juce::DrawableButton& button, const char* image, int imageSize);

    AudioPluginAudioProcessor& processorRef;
    juce::AudioProcessorValueTreeState& parameterState;

public:
    ChannelPanel leftPanel;
    ChannelPanel rightPanel;

private:
    ButtonLookAndFeel buttonLook;
    TextButtonLookAndFeel textButtonLook;
    ComboBoxLookAndFeel comboBoxLook;

    juce::DrawableButton dualMonoButton { "dual_mono_button", juce::DrawableButton::ImageOnButtonBackground };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> dualMonoAttachment;
    juce::DrawableButton stereoButton { "stereo_button", juce::DrawableButton::ImageOnButtonBackground };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> stereoAttachment;
    juce::DrawableButton midSideButton { "mid_side_button", juce::DrawableButton::ImageOnButtonBackground };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> midSideAttachment;
    juce::DrawableButton syncButton { "sync_button", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::TextButton advancedSettingsButton { "advanced_settings" };
    juce::DrawableButton leftTitle { "leftTitle", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton rightTitle { "rightTitle", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::ComboBox deviceSelector { "device" };
    juce::DrawableButton light { "light", juce::DrawableButton::ImageStretched };

    // The selector's reason for an unreachable unit and the sync button's answer are tooltips.
    juce::TooltipWindow tooltipWindow { this };

    HidControlThread* hidThread = nullptr;

    // Whether the channels were linked at the last click, so that unlinking can put the
    // mirrored controls back on their own parameters.
    bool wasLinked = false;

    // Counts state requests, so that the answer to one overtaken by a newer request, or by
    // switching sync off, is dropped.
    int stateRequestGeneration = 0;

    // Started last and destroyed first: it touches the selector and the control thread.
    DeviceManager deviceManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};
