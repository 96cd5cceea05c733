#pragma once

#include "device/DeviceManager.h"
#include "device/ParameterBridge.h"
#include "device/UnitHub.h"
#include "ui/ChannelPanel.h"
#include "ui/FrontPanelLayout.h"
#include "ui/RepaintsWithoutVBlank.h"
#include "ui/look/ButtonLookAndFeel.h"
#include "ui/look/ComboBoxLookAndFeel.h"
#include "ui/look/TextButtonLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The whole front panel of the unit, 1110 × 625 pixels: both channel strips, the channel
    headings, the stereo-mode buttons, the sync button and the device selector.

    Its controls edit parameters only; the parameter bridge takes every change to the unit. It
    switches following the unit with the sync button, chooses the unit picked in the selector
    (by serial number), shows the units the detection thread lists, and while the channels are
    linked in stereo mirrors each control of one channel onto the other on screen.
*/
class AudioPluginAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                              public juce::Button::Listener,
                                              public juce::ComboBox::Listener,
                                              public juce::Slider::Listener,
                                              private juce::Timer
{
public:
    /** The front panel of the processor; both channels keep their presets in presetFolder, or in
        the usual preset folder if it is not given. With a binding (a plug-in), the selector
        shows and changes the instance's bound unit, and a line beside it says where the unit
        stands; without one (the program) the panel chooses the unit itself. */
    AudioPluginAudioProcessorEditor (juce::AudioProcessor& processor,
                                     juce::AudioProcessorValueTreeState& parameterState,
                                     kx7::ParameterBridge& bridge,
                                     const juce::File& presetFolder = {},
                                     kx7::UnitBinding* binding = nullptr);
    ~AudioPluginAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void sliderValueChanged (juce::Slider*) override;

    static constexpr int editorWidth = frontPanel::width;
    static constexpr int editorHeight = frontPanel::height;
    static constexpr int stereoModeRadioGroup = 1001;

    /** The sync button's tooltip once a unit has not answered a state request. */
    static juce::String noAnswerTooltip (const juce::String& displayName);

    /** The sync button's tooltip while the unit's state is being fetched or followed. */
    static constexpr const char* syncTooltip = "Sync: take over the unit's settings and follow its own controls";

    /** Shows a listing of the units in the selector (message thread). */
    void showUnits (const DeviceManager::Listing& listing);

    /** What a plug-in's status line says: nothing while its unit is open. */
    static juce::String unitStatus (const juce::String& boundSerial, bool attached, bool open,
                                    const juce::String& openError, bool recallPending);

    /** A plug-in's status line (empty in the program). */
    juce::String getUnitStatus() const { return statusLine.getText(); }

private:
    void timerCallback() override;
    void restoreMirroredControls();
    void mirrorSwitch (juce::Button& clicked);
    void addStereoModeButton (juce::DrawableButton& button, const char* image, int imageSize);

    juce::AudioProcessorValueTreeState& parameterState;
    kx7::ParameterBridge& bridge;
    HidControlThread& link;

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
    juce::DrawableButton leftTitle { "leftTitle", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton rightTitle { "rightTitle", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::ComboBox deviceSelector { "device" };
    juce::DrawableButton light { "light", juce::DrawableButton::ImageStretched };
    juce::Label statusLine { "unit_status" };

    // The selector's reason for an unreachable unit and the sync button's answer are tooltips.
    juce::TooltipWindow tooltipWindow { this };

    // What is repainted reaches the screen also where the system gives no vertical blanks.
    RepaintsWithoutVBlank repaintsWithoutVBlank { *this };

    // The serial number behind each unit item of the selector: item i + 2 is unitSerials[i].
    juce::StringArray unitSerials;
    juce::Colour selectorTextColour { 0xffffffff };

    // Whether the channels were linked at the last click, so that unlinking can put the
    // mirrored controls back on their own parameters.
    bool wasLinked = false;

    kx7::UnitBinding* binding = nullptr;
    DeviceManager::Listing lastListing;

    // Started last and destroyed first: it touches the selector and the control thread. A
    // plug-in's directory is its binding's, followed by the hub; this one then never starts.
    DeviceManager deviceManager;
    DeviceManager& directory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};
