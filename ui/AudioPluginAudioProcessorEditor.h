#pragma once

#include "model/UnitSession.h"
#include "ui/ChannelPanel.h"
#include "ui/FrontPanelLayout.h"
#include "ui/RepaintsWithoutVBlank.h"
#include "ui/look/ButtonLookAndFeel.h"
#include "ui/look/ComboBoxLookAndFeel.h"
#include "ui/look/TextButtonLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/**
    The whole front panel of the unit, 1110 × 625 pixels: both channel strips, the channel
    headings, the stereo-mode buttons, the sync button and the device selector.

    Its controls edit parameters only; the parameter bridge takes every change to the unit. It
    switches following the unit with the sync button, gives the unit picked in the selector (by
    serial number) to the session's directory, shows the units it lists, and while the channels
    are linked in stereo mirrors each control of one channel onto the other on screen. It decides
    nothing about which unit is followed: the face that shows it made the session's rules.
*/
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        public juce::Button::Listener,
                                        public juce::ComboBox::Listener,
                                        public juce::Slider::Listener,
                                        protected kx7::UnitSession::Listener
{
public:
    /** The front panel of the processor's unit session; both channels keep their presets in
        presetFolder, or in the usual preset folder if it is not given. */
    AudioPluginAudioProcessorEditor (juce::AudioProcessor& processor,
                                     kx7::UnitSession& session,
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

    /** The sync button's tooltip once a unit has not answered a state request. */
    static juce::String noAnswerTooltip (const juce::String& displayName);

    /** The sync button's tooltip while the unit's state is being fetched or followed. */
    static constexpr const char* syncTooltip = "Sync: take over the unit's settings and follow its own controls";

    /** Shows a listing of the units in the selector (message thread). */
    void showUnits (const DeviceManager::Listing& listing);

protected:
    void unitsListed (const DeviceManager::Listing& listing) override;
    void unitStateFetched (bool answered, const juce::String& serial) override;

    kx7::UnitSession& session;

    /** The listing shown last. */
    DeviceManager::Listing lastListing;

private:
    /** Keeps a stereo-mode button and its parameter together. The button shows the parameter
        without a click: the framework's button attachment clicks a button each time its
        parameter moves (at its first sync, at a host's automation or restore, at the unit's
        report), and choosing stereo copies a channel. Only a user's own click or key press
        reaches the button's listeners, and that chooses the mode through the session. */
    class ModeButtonAttachment final : private juce::Button::Listener
    {
    public:
        /** Shows the parameter's value at once; shown is called after each time the parameter
            has moved the button. */
        ModeButtonAttachment (kx7::UnitSession& session, kx7::UnitSession::StereoMode mode, juce::Button& button, std::function<void()> shown);
        ~ModeButtonAttachment() override;

    private:
        void buttonClicked (juce::Button*) override;
        void show (float value);

        kx7::UnitSession& session;
        const kx7::UnitSession::StereoMode mode;
        juce::Button& button;
        std::function<void()> onShown;
        juce::ParameterAttachment attachment;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeButtonAttachment)
    };

    void restoreMirroredControls();
    void followLink();
    void mirrorSwitch (juce::Button& clicked);
    void addStereoModeButton (juce::DrawableButton& button, const char* image, int imageSize);

    juce::AudioProcessorValueTreeState& parameterState;

public:
    ChannelPanel leftPanel;
    ChannelPanel rightPanel;

private:
    ButtonLookAndFeel buttonLook;
    TextButtonLookAndFeel textButtonLook;
    ComboBoxLookAndFeel comboBoxLook;

    juce::DrawableButton dualMonoButton { "dual_mono_button", juce::DrawableButton::ImageOnButtonBackground };
    std::unique_ptr<ModeButtonAttachment> dualMonoAttachment;
    juce::DrawableButton stereoButton { "stereo_button", juce::DrawableButton::ImageOnButtonBackground };
    std::unique_ptr<ModeButtonAttachment> stereoAttachment;
    juce::DrawableButton midSideButton { "mid_side_button", juce::DrawableButton::ImageOnButtonBackground };
    std::unique_ptr<ModeButtonAttachment> midSideAttachment;
    juce::DrawableButton syncButton { "sync_button", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton leftTitle { "leftTitle", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton rightTitle { "rightTitle", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::ComboBox deviceSelector { "device" };
    juce::DrawableButton light { "light", juce::DrawableButton::ImageStretched };

    // The selector's reason for an unreachable unit and the sync button's answer are tooltips.
    juce::TooltipWindow tooltipWindow { this };

    // What is repainted reaches the screen also where the system gives no vertical blanks.
    RepaintsWithoutVBlank repaintsWithoutVBlank { *this };

    // The serial number behind each unit item of the selector: item i + 2 is unitSerials[i].
    juce::StringArray unitSerials;
    juce::Colour selectorTextColour { 0xffffffff };

    // Whether the channels were linked when the stereo button last changed, so that unlinking
    // can put the mirrored controls back on their own parameters.
    bool wasLinked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};
