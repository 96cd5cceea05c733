#include "AudioPluginAudioProcessorEditor.h"

#include "AdvancedSettings.h"
#include "FrontPanelLayout.h"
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
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (juce::AudioProcessor& owner,
                                                                  kx7::UnitSession& unitSession,
                                                                  const juce::File& presetFolder)
    : juce::AudioProcessorEditor (owner),
      session (unitSession),
      parameterState (unitSession.getParameterTree()),
      leftPanel (parameterState, kx7::leftChannel, presetFolder != juce::File() ? presetFolder : PresetStore::defaultPresetFolder()),
      rightPanel (parameterState, kx7::rightChannel, presetFolder != juce::File() ? presetFolder : PresetStore::defaultPresetFolder())
{
    setSize (editorWidth, editorHeight);

    // Listed before the channels are filled: a unit the directory chooses by itself (the one
    // attached) is chosen now, so that the screen starts from that unit's state.
    const auto listing = session.chooseWhenShown();

    leftPanel.setUpControls (this, this, this, &session);
    rightPanel.setUpControls (this, this, this, &session);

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
    syncButton.setToggleState (session.isSyncOn(), juce::dontSendNotification);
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
    deviceSelector.setTextWhenNothingSelected (noUnitText);
    selectorTextColour = deviceSelector.findColour (juce::ComboBox::textColourId);
    showUnits (listing);
    deviceSelector.addListener (this);

    // Each attachment shows its mode as the session holds it: opening the panel over a stereo
    // session copies nothing and sends nothing.
    const auto followLinkOnScreen = [this]
    { followLink(); };
    using Mode = kx7::UnitSession::StereoMode;
    dualMonoAttachment = std::make_unique<ModeButtonAttachment> (session, Mode::dualMono, dualMonoButton, followLinkOnScreen);
    stereoAttachment = std::make_unique<ModeButtonAttachment> (session, Mode::stereo, stereoButton, followLinkOnScreen);
    midSideAttachment = std::make_unique<ModeButtonAttachment> (session, Mode::midSide, midSideButton, followLinkOnScreen);

    session.addListener (this);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    session.removeListener (this);

    for (auto* button : std::initializer_list<juce::Button*> { &leftTitle, &rightTitle, &light, &syncButton, &dualMonoButton, &stereoButton, &midSideButton })
        button->setLookAndFeel (nullptr);

    deviceSelector.setLookAndFeel (nullptr);
}

void AudioPluginAudioProcessorEditor::unitsListed (const DeviceManager::Listing& listing)
{
    // A pass's listing posted before the one this panel opened with is older news.
    if (listing.number >= lastListing.number)
        showUnits (listing);
}

// Each time the unit's state has been taken over (at every open, and when sync is switched on),
// the preset boxes show a preset only where the channel holds it, and the sync button says
// whether the unit answered.
void AudioPluginAudioProcessorEditor::unitStateFetched (bool answered, const juce::String& serial)
{
    if (answered)
    {
        leftPanel.showPresetOnlyIfHeld();
        rightPanel.showPresetOnlyIfHeld();
    }

    const auto status = session.unitStatus();
    const bool stillThere = status.state == kx7::UnitSession::UnitStatus::State::open && status.serial == serial;
    syncButton.setTooltip (answered || ! stillThere ? juce::String (syncTooltip)
                                                    : noAnswerTooltip (HidConnection::displayName (serial)));
}

juce::String AudioPluginAudioProcessorEditor::noAnswerTooltip (const juce::String& displayName)
{
    return displayName + " did not answer the state request; its own changes are still followed.";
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

    // The stereo mode is chosen through the session by the mode buttons' own attachments (see
    // ModeButtonAttachment), which also copy the left channel when the user links the channels.

    if (b == &syncButton)
    {
        session.setSync (syncButton.getToggleState());
        syncButton.setTooltip (syncTooltip);
    }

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

    // The control thread opens and closes the unit once it is free; a stuck unit must not hold
    // the window meanwhile. What is sent from now on goes to the unit chosen here, and what was
    // on its way to the unit chosen before is dropped.
    const auto item = deviceSelector.getSelectedId() - 2;
    session.chooseUnit (item < 0 || item >= unitSerials.size() ? juce::String() : unitSerials[item]);
}

void AudioPluginAudioProcessorEditor::showUnits (const DeviceManager::Listing& listing)
{
    lastListing = listing;

    juce::StringArray serials;

    for (const auto& unit : listing.units)
        serials.add (unit.serial);

    // Units are only ever appended, so an item keeps its id and the selection stays.
    if (serials != unitSerials)
    {
        unitSerials = serials;
        deviceSelector.clear (juce::dontSendNotification);
        deviceSelector.addItem (noUnitText, 1);

        for (int i = 0; i < (int) listing.units.size(); ++i)
            deviceSelector.addItem (listing.units[(size_t) i].displayName, i + 2);
    }

    const auto chosen = unitSerials.indexOf (listing.chosenSerial);
    deviceSelector.setSelectedId (listing.chosenSerial.isEmpty() || chosen < 0 ? 1 : chosen + 2, juce::dontSendNotification);

    const auto dimmed = selectorTextColour.darker (0.6f);
    bool chosenAttached = listing.chosenSerial.isEmpty();

    for (juce::PopupMenu::MenuItemIterator it (*deviceSelector.getRootMenu()); it.next();)
    {
        auto& item = it.getItem();
        const auto index = item.itemID - 2;

        if (index < 0 || index >= (int) listing.units.size())
            continue;

        const auto& unit = listing.units[(size_t) index];
        item.colour = unit.attached ? selectorTextColour : dimmed;

        if (unit.serial == listing.chosenSerial)
            chosenAttached = unit.attached;
    }

    // A chosen unit that is gone, or attached but out of reach, looks absent; the tooltip says
    // why it cannot be opened.
    const bool unreachable = listing.chosenSerial.isNotEmpty() && chosenAttached && ! listing.chosenOpen && listing.openError.isNotEmpty();
    deviceSelector.setColour (juce::ComboBox::textColourId, chosenAttached && ! unreachable ? selectorTextColour : dimmed);
    deviceSelector.setTooltip (unreachable ? listing.openError : juce::String());
}

//==============================================================================
AudioPluginAudioProcessorEditor::ModeButtonAttachment::ModeButtonAttachment (kx7::UnitSession& unitSession,
                                                                             kx7::UnitSession::StereoMode modeShown,
                                                                             juce::Button& b,
                                                                             std::function<void()> shown)
    : session (unitSession),
      mode (modeShown),
      button (b),
      onShown (std::move (shown)),
      attachment (
          *unitSession.getParameterTree().getParameter (kx7::UnitSession::stereoModeId (modeShown)), [this] (float value)
          { show (value); },
          unitSession.getParameterTree().undoManager)
{
    attachment.sendInitialUpdate();
    button.addListener (this);
}

AudioPluginAudioProcessorEditor::ModeButtonAttachment::~ModeButtonAttachment()
{
    button.removeListener (this);
}

void AudioPluginAudioProcessorEditor::ModeButtonAttachment::show (float value)
{
    // Without a notification: the radio group turns the other two buttons off on screen, and
    // leaves their parameters as they are.
    button.setToggleState (value >= 0.5f, juce::dontSendNotification);

    if (onShown != nullptr)
        onShown();
}

void AudioPluginAudioProcessorEditor::ModeButtonAttachment::buttonClicked (juce::Button*)
{
    // The radio group turns the other two buttons off as this one goes on; choosing this mode
    // turns their parameters off too.
    if (button.getToggleState())
        session.setStereoMode (mode);
}

// The stereo mode turned off by whatever moved its parameter ends the mirroring, as a click does.
void AudioPluginAudioProcessorEditor::followLink()
{
    const auto linked = stereoButton.getToggleState();

    if (wasLinked && ! linked)
        restoreMirroredControls();

    wasLinked = linked;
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
