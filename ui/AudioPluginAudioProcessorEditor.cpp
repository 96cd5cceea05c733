#include "AudioPluginAudioProcessorEditor.h"

#include "AdvancedSettings.h"
#include "FrontPanelLayout.h"
#include "device/StateSync.h"
#include "device/ThreadStop.h"
#include "model/AudioPluginAudioProcessor.h"
#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"

#include "KX7Resources.h"

namespace
{
const juce::Colour backgroundColour { 0xff2b2b2b };
const juce::Colour separatorColour { 0xff3f4040 };
constexpr const char* noUnitText = "None";

std::unique_ptr<juce::Drawable> picture (const char* data, int size)
{
    return juce::Drawable::createFromImageData (data, (size_t) size);
}
} // namespace

//==============================================================================
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& owner,
                                                                  juce::AudioProcessorValueTreeState& state,
                                                                  HidControlThread& thread,
                                                                  const juce::File& presetFolder)
    : juce::AudioProcessorEditor (owner),
      processorRef (owner),
      parameterState (state),
      leftPanel (state, kx7::leftChannel, presetFolder != juce::File() ? presetFolder : PresetStore::defaultPresetFolder()),
      rightPanel (state, kx7::rightChannel, presetFolder != juce::File() ? presetFolder : PresetStore::defaultPresetFolder()),
      hidThread (&thread),
      deviceManager (deviceSelector, thread)
{
    setSize (editorWidth, editorHeight);

    leftPanel.setUpControls (this, this, this, hidThread);
    rightPanel.setUpControls (this, this, this, hidThread);

    for (auto* heading : { &leftTitle, &rightTitle, &light })
    {
        addAndMakeVisible (heading);
        heading->setLookAndFeel (&buttonLook);
    }

    leftTitle.setImages (picture (kx7resources::title_svg, kx7resources::title_svgSize).get());
    rightTitle.setImages (picture (kx7resources::title_right_svg, kx7resources::title_right_svgSize).get());
    light.setImages (picture (kx7resources::light_svg, kx7resources::light_svgSize).get());

    addAndMakeVisible (syncButton);
    syncButton.setLookAndFeel (&textButtonLook);
    syncButton.addListener (this);
    syncButton.setClickingTogglesState (true);
    syncButton.setTooltip (syncTooltip);
    {
        const auto sync = picture (kx7resources::sync_svg, kx7resources::sync_svgSize);
        syncButton.setImages (sync.get(), sync.get(), nullptr, nullptr, sync.get(), sync.get());
    }

    addStereoModeButton (dualMonoButton, kx7resources::dual_mono_button_svg, kx7resources::dual_mono_button_svgSize);
    addStereoModeButton (stereoButton, kx7resources::stereo_button_svg, kx7resources::stereo_button_svgSize);
    addStereoModeButton (midSideButton, kx7resources::mid_button_svg, kx7resources::mid_button_svgSize);

    addAndMakeVisible (deviceSelector);
    deviceSelector.setLookAndFeel (&comboBoxLook);
    deviceSelector.setJustificationType (juce::Justification::centred);
    deviceSelector.addListener (this);

    // Creating an attachment moves its button to the parameter; a button turned on reports a
    // click, so a stereo mode that is already on is sent (and copied) here.
    dualMonoAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameterState, dualMonoButton.getName(), dualMonoButton);
    stereoAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameterState, stereoButton.getName(), stereoButton);
    midSideAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameterState, midSideButton.getName(), midSideButton);
    wasLinked = stereoButton.getToggleState();

    deviceSelector.clear (juce::dontSendNotification);
    deviceSelector.addItem (noUnitText, 1);
    deviceManager.knownDeviceNames = hidThread->refreshDeviceNames();
    deviceSelector.addItemList (deviceManager.knownDeviceNames, 2);
    // One unit attached is opened without asking; with several the user chooses.
    deviceSelector.setSelectedId (deviceSelector.getNumItems() == 2 ? 2 : 1, juce::sendNotificationAsync);
    deviceSelector.setTextWhenNothingSelected (noUnitText);

    // A unit plugged back in may have been changed on its own panel meanwhile.
    deviceManager.onSelectedUnitReopened = [safeThis = juce::Component::SafePointer<AudioPluginAudioProcessorEditor> (this)]
    {
        juce::MessageManager::callAsync ([safeThis]
                                         {
                                             if (safeThis != nullptr && safeThis->syncButton.getToggleState())
                                                 safeThis->fetchUnitState(); });
    };

    deviceManager.startThread();
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    // The detection thread goes before anything it touches.
    kx7::stopWithoutKilling (deviceManager);

    for (auto* button : std::initializer_list<juce::Button*> { &leftTitle, &rightTitle, &light, &syncButton, &dualMonoButton, &stereoButton, &midSideButton })
        button->setLookAndFeel (nullptr);

    deviceSelector.setLookAndFeel (nullptr);
}

void AudioPluginAudioProcessorEditor::addStereoModeButton (juce::DrawableButton& button, const char* image, int imageSize)
{
    addAndMakeVisible (button);
    button.setLookAndFeel (&textButtonLook);
    button.addListener (this);
    button.setClickingTogglesState (true);
    button.setImages (picture (image, imageSize).get());
    button.setRadioGroupId (stereoModeRadioGroup);
}

//==============================================================================
void AudioPluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (separatorColour);
    g.drawLine (0.0f, 34.0f, (float) editorWidth, 34.0f, 1.0f);
}

void AudioPluginAudioProcessorEditor::resized()
{
    leftPanel.layOut (0);
    rightPanel.layOut (frontPanel::rightStripOffset);
    frontPanel::place (frontPanel::editor, { &leftTitle, &rightTitle, &deviceSelector, &syncButton, &dualMonoButton, &stereoButton, &midSideButton });
}

//==============================================================================
void AudioPluginAudioProcessorEditor::buttonClicked (juce::Button* b)
{
    if (b == &leftPanel.savePresetButton)
        leftPanel.savePresetWithDialog (rightPanel.presetBox);

    if (b == &rightPanel.savePresetButton)
        rightPanel.savePresetWithDialog (leftPanel.presetBox);

    if (b == &dualMonoButton || b == &stereoButton || b == &midSideButton)
    {
        if (b->getToggleState())
        {
            hidThread->sendParameter (b->getName(), 1.0f, 0);

            if (b == &stereoButton)
                copyLeftToRight (parameterState);
        }
    }

    if (b == &syncButton)
    {
        if (syncButton.getToggleState())
        {
            // Through the thread's own switch, which wakes it: the unit's next change is read at once.
            hidThread->setReadEnabled (true);
            fetchUnitState();
        }
        else
        {
            ++stateRequestGeneration;
            hidThread->setReadEnabled (false);
            syncButton.setTooltip (syncTooltip);
        }
    }

    if (b == &advancedSettingsButton)
        kx7::tm::launchAdvancedSettings (*hidThread);

    const auto linked = stereoButton.getToggleState();

    if (linked)
        mirrorSwitch (*b);
    else if (wasLinked)
        restoreMirroredControls();

    wasLinked = linked;
}

// While the channels are linked, the other channel's control follows on screen only: no
// notification reaches its attachment, its panel or this editor, so its parameter keeps its
// value and nothing is sent for it.
void AudioPluginAudioProcessorEditor::mirrorSwitch (juce::Button& clicked)
{
    for (const auto& stem : kx7::channelStemsInDeviceOrder())
    {
        auto* left = leftPanel.findSwitch (stem);
        auto* right = rightPanel.findSwitch (stem);

        if (left == nullptr || right == nullptr)
            continue;

        if (&clicked == left)
            right->setToggleState (left->getToggleState(), juce::dontSendNotification);
        else if (&clicked == right)
            left->setToggleState (right->getToggleState(), juce::dontSendNotification);
    }
}

void AudioPluginAudioProcessorEditor::sliderValueChanged (juce::Slider* s)
{
    if (! stereoButton.getToggleState())
        return;

    for (const auto& stem : kx7::channelStemsInDeviceOrder())
    {
        auto* left = leftPanel.findKnob (stem);
        auto* right = rightPanel.findKnob (stem);

        if (left == nullptr || right == nullptr)
            continue;

        if (s == left)
            right->setValue (left->getValue(), juce::dontSendNotification);
        else if (s == right)
            left->setValue (right->getValue(), juce::dontSendNotification);
    }
}

void AudioPluginAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &deviceSelector)
        return;

    const auto text = deviceSelector.getText();

    // The control thread opens and closes the unit once it is free; a stuck unit must not hold
    // the window meanwhile. What is sent from now on goes to the unit chosen here.
    if (text == noUnitText)
    {
        hidThread->requestClose();
        return;
    }

    hidThread->requestOpen (text);

    // A unit chosen while sync is on is taken over as switching sync on would; the request
    // follows the open on the control thread.
    if (syncButton.getToggleState())
        fetchUnitState (true);
}

//==============================================================================
void AudioPluginAudioProcessorEditor::fetchUnitState (bool unitBeingOpened)
{
    const auto generation = ++stateRequestGeneration;
    syncButton.setTooltip (syncTooltip); // until this request has its answer

    if (! hidThread->isOpen() && ! unitBeingOpened)
        return;

    // The control thread waits for the answer, taking in the unit's changes meanwhile; the
    // window keeps running.
    hidThread->requestStateAsync ([safeThis = juce::Component::SafePointer<AudioPluginAudioProcessorEditor> (this), generation] (const std::vector<juce::uint8>& snapshot)
                                  {
                           // An answer overtaken by a newer request, or by switching sync off, is dropped.
                           if (safeThis == nullptr || generation != safeThis->stateRequestGeneration || ! safeThis->syncButton.getToggleState())
                               return;

                           if (snapshot.size() == (size_t) kx7::numDeviceParameters)
                           {
                               applyStateSnapshot (snapshot, safeThis->parameterState);
                               safeThis->syncButton.setTooltip (syncTooltip);
                           }
                           else if (safeThis->hidThread->isOpen())
                           {
                               safeThis->syncButton.setTooltip (noAnswerTooltip);
                           } });
}

// Unlinked, every control shows its own parameter's value again, not the other channel's.
void AudioPluginAudioProcessorEditor::restoreMirroredControls()
{
    for (auto* panel : { &leftPanel, &rightPanel })
    {
        for (const auto& stem : kx7::channelStemsInDeviceOrder())
        {
            auto* parameter = parameterState.getParameter (kx7::channelParameterId (stem, panel->getChannelName()));

            if (parameter == nullptr)
                continue;

            const auto value = parameter->convertFrom0to1 (parameter->getValue());

            if (auto* knob = panel->findKnob (stem))
                knob->setValue (value, juce::dontSendNotification);
            else if (auto* button = panel->findSwitch (stem))
                button->setToggleState (value >= 0.5f, juce::dontSendNotification);
        }
    }
}
