#pragma once

#include "KnobGroup.h"
#include "model/UnitSession.h"
#include "presets/PresetStore.h"
#include "ui/look/ButtonLookAndFeel.h"
#include "ui/look/ComboBoxLookAndFeel.h"
#include "ui/look/TextButtonLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The controls of one channel strip, "left" or "right": ten knobs, the IN and INS switches, the
    five band and filter switches, the filter divider and the preset row.

    The panel is not a component: its controls become children of the parent given to
    setUpControls (the editor), and the panel owns, lays out and listens to them. Every control
    is attached to its parameter, named by its component name and the channel ("gain_mid" in the
    right panel is "gain_mid_right"). The controls only edit their parameters; the parameter
    bridge takes every change to the unit. A preset is loaded without its changes being sent
    one by one, and then the channel is sent whole from its parameters.
*/
class ChannelPanel final : public juce::Button::Listener,
                           public juce::ComboBox::Listener,
                           public juce::Slider::Listener
{
public:
    /** A panel whose presets live in the usual preset folder. */
    ChannelPanel (juce::AudioProcessorValueTreeState& state, const juce::String& channelName);

    /** A panel whose presets live in the given folders, or in one folder (tests). */
    ChannelPanel (juce::AudioProcessorValueTreeState& state, const juce::String& channelName, const PresetFolders& presetFolders);

    ~ChannelPanel() override;

    //==============================================================================
    /** Puts the controls into parent, styles them, adds this panel and the extra listeners
        (either may be null), fills the preset box and attaches every control to its parameter.
        Whole channels go to the unit through session; with a null session none is sent. Call
        once. */
    void setUpControls (juce::Button::Listener* extraButtonListener, juce::Slider::Listener* extraSliderListener,
                        juce::Component* parent, kx7::UnitSession* session);

    /** Places every control, offset x pixels to the right (0 for the left channel, 550 for the right). */
    void layOut (int x);

    /** Sends all 17 values of the channel in the unit's order, paced. */
    void sendWholeChannel();

    /** Leaves the preset box showing a preset only while the channel holds that preset's values
        (the one shown before if it still does, else the first listed that it holds); otherwise
        the box shows no selection. Changes no parameter. Called when the panel is set up and
        once the unit's state has been taken over. */
    void showPresetOnlyIfHeld();

    /** Loads the first listed preset into the channel without sending it, and shows it: the
        program's start with no unit. A panel never does this by itself, since a plug-in's panel
        is made each time its window opens. */
    void takeFirstPreset();

    /** Opens the save dialog; the chosen name is saved from this channel, this box selects it and
        otherPresetBox (the other channel's) is refilled showing what it showed, without loading. */
    void savePresetWithDialog (juce::ComboBox& otherPresetBox);

    /** Refills box from the preset folder and selects nameToSelect if it is there. The selection
        notifies the box's panel as given; nothing is selected or notified if the name is absent. */
    void refreshPresetBox (juce::ComboBox& box, const juce::String& nameToSelect,
                           juce::NotificationType notification = juce::sendNotificationAsync);

    /** What the save dialog does with the file chosen in it: saves the preset of that name into the
        preset folder (asking first if it would replace one) and refreshes both boxes. */
    void saveChosenFile (const juce::File& chosen, juce::ComboBox& otherPresetBox);

    //==============================================================================
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void sliderValueChanged (juce::Slider* slider) override;

    //==============================================================================
    /** The knob with this component name ("lo" ... "hi_cut"), or nullptr. */
    juce::Slider* findKnob (const juce::String& name) { return knobs.findKnob (name); }

    /** The switch with this component name ("in_button" ... "hi_cut_switch"), or nullptr. */
    juce::Button* findSwitch (const juce::String& name);

    /** The seven switches in the unit's order. */
    std::array<juce::Button*, 7> getSwitches() noexcept;

    const juce::String& getChannelName() const noexcept { return channelName; }

    /** Shown when a preset could not be saved; a warning box unless replaced. */
    std::function<void (const juce::String& message)> showSaveFailure;

    /** Asked before a save replaces an existing preset; calls replace if the user agrees. A
        question box unless replaced. */
    std::function<void (const juce::String& question, std::function<void()> replace)> askBeforeReplacing;

    //==============================================================================
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    KnobGroup knobs;

    juce::TextButton inButton;
    std::unique_ptr<ButtonAttachment> inButtonAttachment;
    juce::TextButton insButton;
    std::unique_ptr<ButtonAttachment> insButtonAttachment;
    juce::DrawableButton loSwitch { {}, juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> loSwitchAttachment;
    juce::DrawableButton midSwitch { {}, juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> midSwitchAttachment;
    juce::DrawableButton hiSwitch { {}, juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> hiSwitchAttachment;
    juce::DrawableButton loCutSwitch { {}, juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> loCutSwitchAttachment;
    juce::DrawableButton hiCutSwitch { {}, juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> hiCutSwitchAttachment;

    juce::DrawableButton divider { "divider", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };

    juce::ComboBox presetBox { "preset" };
    juce::DrawableButton presetButtonLeft { "presetButtonLeft", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton presetButtonRight { "presetButtonRight", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton savePresetButton { "savePreset", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton linkButton { "link", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };

private:
    TextButtonLookAndFeel switchTextLook;
    ButtonLookAndFeel switchLook;
    TextButtonLookAndFeel presetButtonLook;
    ButtonLookAndFeel dividerLook;
    ComboBoxLookAndFeel presetBoxLook;

public:
    PresetStore presets;

private:
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::AudioProcessorValueTreeState& parameterState;
    const juce::String channelName;
    kx7::UnitSession* session = nullptr;
    juce::String shownPreset;

    void setUpSwitches (juce::Button::Listener* extraButtonListener, juce::Component* parent);
    void setUpPresetControls (juce::Button::Listener* extraButtonListener, juce::Component* parent);
    void loadAndSend (const std::function<void()>& load);
    bool holdsPreset (const juce::String& name) const;
    void saveAndRefresh (const juce::String& name, juce::ComboBox& otherPresetBox);

    JUCE_DECLARE_WEAK_REFERENCEABLE (ChannelPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelPanel)
};
