/*
 * Builds one channel's strip of knobs, switches and preset controls inside a parent component and
 * keeps it bound to that channel's parameters. The constructor names the switches, set-up adds
 * looks and listeners and then makes the attachments, and last the preset box is matched against
 * the values the channel already holds. Preset choices from the arrows, the reset button and the
 * box meet in one method, which hands the load to the unit session, or runs it directly when there
 * is none. Saving runs from the file dialog through a name check and perhaps a question to the
 * write, after which both channels' boxes are refilled.
 */
#include "ChannelPanel.h"
#include "FrontPanelLayout.h"

#include "KX7Resources.h"
#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"
#include "model/StateBlock.h"

namespace
{
// The caller owns the parsed drawable. JUCE gives null for data it cannot read as an image.
std::unique_ptr<juce::Drawable> picture (const char* data, int size)
{
    return juce::Drawable::createFromImageData (data, (size_t) size);
}

// The eight image slots are normal, over, down and disabled, first for off and then for on. With
// the down slots null, a pressed button falls back to its over picture.
void setSwitchPictures (juce::DrawableButton& button, const juce::Drawable* off, const juce::Drawable* offOver,
                        const juce::Drawable* on, const juce::Drawable* onOver)
{
    button.setImages (off, offOver, nullptr, nullptr, on, onOver, nullptr, nullptr);
}
} // namespace

//==============================================================================
ChannelPanel::ChannelPanel (juce::AudioProcessorValueTreeState& state, const juce::String& channel)
    : ChannelPanel (state, channel, PresetStore::defaultPresetFolder())
{
}

// The switch names given here must be in place before setUpControls, because the parameter ID of a
// switch is built from its name.
ChannelPanel::ChannelPanel (juce::AudioProcessorValueTreeState& state, const juce::String& channel, const PresetFolders& presetFolders)
    : knobs (state),
      presets (state, presetFolders),
      parameterState (state),
      channelName (channel)
{
    // The switches follow the knobs in the unit's order, and carry their stems as names.
    const auto& stems = kx7::channelStemsInDeviceOrder();
    const auto switches = getSwitches();

    // The knobs take the first numKnobs stems, so switch 0, inButton, gets stems[numKnobs] and
    // switch 2, loSwitch, gets stems[numKnobs + 2]. A changed order in getSwitches would bind
    // switches to each other's parameters.
    for (size_t i = 0; i < switches.size(); ++i)
        switches[i]->setName (stems[KnobGroup::numKnobs + (int) i]);

    // Held as a callable member, so the way a failure is reported can be replaced without touching
    // the save code.
    showSaveFailure = [] (const juce::String& message)
    {
        // The box opens asynchronously, so the save code goes on without waiting for the user to
        // close it.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Preset not saved", message);
    };

    // The question returns before it is answered. Whatever replace uses may be gone by then, so
    // the caller has to guard it inside the callback.
    askBeforeReplacing = [] (const juce::String& question, std::function<void()> replace)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace preset?", question, "Replace", "Cancel",
                                            nullptr, juce::ModalCallbackFunction::create ([replace] (int result)
                                                                                          {
                                                                                              // Cancel gives 0 and leaves the old preset alone;
                                                                                              // the confirming button gives a nonzero result.
                                                                                              if (result != 0)
                                                                                                  replace(); }));
    };
}

// The set-up methods point these controls at looks that are members of this panel. A control newly
// given such a look there has to join this list too.
ChannelPanel::~ChannelPanel()
{
    // No control may still point at a look when the looks go.
    for (auto* control : std::initializer_list<juce::Component*> { &divider, &loSwitch, &midSwitch, &hiSwitch, &loCutSwitch,
                                                                   &hiCutSwitch, &inButton, &insButton, &presetButtonLeft,
                                                                   &presetButtonRight, &savePresetButton, &linkButton, &presetBox })
        control->setLookAndFeel (nullptr);
}

// The order is part of the contract: the constructor pairs position i with the stem at numKnobs +
// i.
std::array<juce::Button*, 7> ChannelPanel::getSwitches() noexcept
{
    return { &inButton, &insButton, &loSwitch, &midSwitch, &hiSwitch, &loCutSwitch, &hiCutSwitch };
}

// Matches the stem set as the button's name, without the channel, and gives null for a name that
// belongs to no switch, so callers must check.
juce::Button* ChannelPanel::findSwitch (const juce::String& name)
{
    for (auto* button : getSwitches())
        if (button->getName() == name)
            return button;

    return nullptr;
}

//==============================================================================
void ChannelPanel::setUpControls (juce::Button::Listener* extraButtonListener, juce::Slider::Listener* extraSliderListener,
                                  juce::Component* parent, kx7::UnitSession* unitSession)
{
    // May be null: presets then load straight into the parameters, and sendWholeChannel does
    // nothing.
    session = unitSession;

    {
        const auto dividerPicture = picture (kx7resources::filter_divider_svg, kx7resources::filter_divider_svgSize);
        parent->addAndMakeVisible (divider);
        divider.setLookAndFeel (&dividerLook);
        divider.setImages (dividerPicture.get());
    }

    knobs.setUpKnobs (this, extraSliderListener, parent);
    setUpSwitches (extraButtonListener, parent);
    setUpPresetControls (extraButtonListener, parent);

    // Attached last, so that each control takes its parameter's range, text and current value
    // over whatever it was given above.
    knobs.attachKnobs (channelName);

    // Pairs each switch with the member that owns its attachment, so the attachment lives as long
    // as the panel and not just for this call.
    const std::pair<juce::Button*, std::unique_ptr<ButtonAttachment>*> attachments[] = {
        { &inButton, &inButtonAttachment }, { &insButton, &insButtonAttachment }, { &loSwitch, &loSwitchAttachment }, { &midSwitch, &midSwitchAttachment }, { &hiSwitch, &hiSwitchAttachment }, { &loCutSwitch, &loCutSwitchAttachment }, { &hiCutSwitch, &hiCutSwitchAttachment }
    };

    // The listeners are already registered, so an attachment that flips a switch to match its
    // parameter also calls buttonClicked. That is harmless here, because buttonClicked acts on
    // preset buttons alone.
    for (const auto& [button, attachment] : attachments)
        *attachment = std::make_unique<ButtonAttachment> (parameterState, kx7::channelParameterId (button->getName(), channelName), *button);

    // A panel is made each time a plug-in's window opens: it shows what the channel holds and
    // changes nothing.
    showPresetOnlyIfHeld();
}

void ChannelPanel::setUpSwitches (juce::Button::Listener* extraButtonListener, juce::Component* parent)
{
    // These two show text instead of pictures and so use a look of their own, which is why they
    // are set up apart from the other five switches.
    for (auto* button : { &inButton, &insButton })
    {
        button->setButtonText (button == &inButton ? "IN" : "INS");
        parent->addAndMakeVisible (*button);
        button->setLookAndFeel (&switchTextLook);
        // Without toggling, a click would leave the on/off state as it was and the attachment
        // would have no new value to write.
        button->setClickingTogglesState (true);
        button->addListener (this);

        if (extraButtonListener != nullptr)
            button->addListener (extraButtonListener);
    }

    using namespace kx7resources;
    // These drawables are local. DrawableButton copies what setImages is given, so they can go
    // when this method ends, and one set can serve several buttons.
    const auto plainOff = picture (switch_deact_svg, switch_deact_svgSize);
    const auto plainOffOver = picture (switch_deact_over_svg, switch_deact_over_svgSize);
    const auto plainOn = picture (switch_act_svg, switch_act_svgSize);
    const auto plainOnOver = picture (switch_act_over_svg, switch_act_over_svgSize);
    const auto redOff = picture (switch_deact_red_svg, switch_deact_red_svgSize);
    const auto redOffOver = picture (switch_deact_red_over_svg, switch_deact_red_over_svgSize);
    const auto redOn = picture (switch_act_red_svg, switch_act_red_svgSize);
    const auto redOnOver = picture (switch_act_red_over_svg, switch_act_red_over_svgSize);
    const auto greenOff = picture (switch_deact_green_svg, switch_deact_green_svgSize);
    const auto greenOffOver = picture (switch_deact_green_over_svg, switch_deact_green_over_svgSize);
    const auto greenOn = picture (switch_act_green_svg, switch_act_green_svgSize);
    const auto greenOnOver = picture (switch_act_green_over_svg, switch_act_green_over_svgSize);
    const auto magentaOff = picture (switch_deact_magenta_svg, switch_deact_magenta_svgSize);
    const auto magentaOffOver = picture (switch_deact_magenta_over_svg, switch_deact_magenta_over_svgSize);
    const auto magentaOn = picture (switch_act_magenta_svg, switch_act_magenta_svgSize);
    const auto magentaOnOver = picture (switch_act_magenta_over_svg, switch_act_magenta_over_svgSize);

    // Borrows the drawables owned by the pointers above, so a row must not outlive this method.
    struct Pictures
    {
        juce::DrawableButton* button;
        const juce::Drawable *off, *offOver, *on, *onOver;
    };

    // The two cut switches share the plain pictures, while the three band switches have a colour
    // each: red for lo, green for mid and magenta for hi.
    const Pictures switches[] = {
        { &loCutSwitch, plainOff.get(), plainOffOver.get(), plainOn.get(), plainOnOver.get() },
        { &hiCutSwitch, plainOff.get(), plainOffOver.get(), plainOn.get(), plainOnOver.get() },
        { &loSwitch, redOff.get(), redOffOver.get(), redOn.get(), redOnOver.get() },
        { &midSwitch, greenOff.get(), greenOffOver.get(), greenOn.get(), greenOnOver.get() },
        { &hiSwitch, magentaOff.get(), magentaOffOver.get(), magentaOn.get(), magentaOnOver.get() },
    };

    for (const auto& s : switches)
    {
        parent->addAndMakeVisible (*s.button);
        s.button->setLookAndFeel (&switchLook);
        s.button->addListener (this);
        s.button->setClickingTogglesState (true);
        setSwitchPictures (*s.button, s.off, s.offOver, s.on, s.onOver);

        if (extraButtonListener != nullptr)
            s.button->addListener (extraButtonListener);
    }
}

// Fills the preset box silently and adds its listener last, so that opening a panel loads no
// preset over the channel's current values.
void ChannelPanel::setUpPresetControls (juce::Button::Listener* extraButtonListener, juce::Component* parent)
{
    using namespace kx7resources;
    const auto leftArrow = picture (dropdown_button_left_svg, dropdown_button_left_svgSize);
    const auto rightArrow = picture (dropdown_button_right_svg, dropdown_button_right_svgSize);
    const auto saveArrow = picture (save_arrow_svg, save_arrow_svgSize);
    const auto resetArrow = picture (reset_arrow_svg, reset_arrow_svgSize);

    // A null normalOn makes the button use its normal picture in the on state too. A null listener
    // leaves the button without one from this method.
    struct Row
    {
        juce::DrawableButton* button;
        const juce::Drawable* normal;
        const juce::Drawable* normalOn;
        juce::Button::Listener* listener;
    };

    // The save button is handled by the editor, which knows the other channel's box.
    const Row rows[] = {
        { &presetButtonLeft, leftArrow.get(), leftArrow.get(), this },
        { &presetButtonRight, rightArrow.get(), rightArrow.get(), this },
        { &savePresetButton, saveArrow.get(), saveArrow.get(), extraButtonListener },
        { &linkButton, resetArrow.get(), nullptr, this },
    };

    for (const auto& row : rows)
    {
        parent->addAndMakeVisible (*row.button);
        row.button->setLookAndFeel (&presetButtonLook);

        if (row.listener != nullptr)
            row.button->addListener (row.listener);

        // These buttons trigger an action and hold no state, so a click must not leave them
        // switched on.
        row.button->setClickingTogglesState (false);
        row.button->setImages (row.normal, nullptr, nullptr, nullptr, row.normalOn, nullptr, nullptr, nullptr);
    }

    // Tells the look which sides touch the box between the arrows, so that those edges can be
    // drawn as joined.
    presetButtonLeft.setConnectedEdges (juce::Button::ConnectedOnRight);
    presetButtonRight.setConnectedEdges (juce::Button::ConnectedOnLeft);

    parent->addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetBoxLook);
    presetBox.setJustificationType (juce::Justification::centred);
    presetBox.clear (juce::dontSendNotification);
    // Item IDs start at 1 because a combo box reserves 0 for no selection. Elsewhere in this class
    // an ID is therefore the list index plus 1.
    presetBox.addItemList (presets.listPresetNames(), 1);
    presetBox.addListener (this);
}

//==============================================================================
void ChannelPanel::layOut (int x)
{
    // The strip and the knobs are placed by separate calls and must get the same x to stay
    // together as one channel.
    frontPanel::place (frontPanel::strip,
                       { &linkButton, &presetButtonLeft, &presetBox, &presetButtonRight, &savePresetButton, &inButton, &insButton, &loSwitch, &midSwitch, &hiSwitch,
                         &divider, &loCutSwitch, &hiCutSwitch },
                       x);
    knobs.layOut (x);
}

//==============================================================================
void ChannelPanel::sliderValueChanged (juce::Slider*)
{
    // The knob's attachment sets its parameter, and the parameter bridge sends it.
}

// The switches report here as well and fall through, since their attachments already write the
// parameters. In the three preset branches the store loads first and returns the index to show. It
// is selected without notification, as comboBoxChanged would otherwise load the same preset a
// second time.
void ChannelPanel::buttonClicked (juce::Button* button)
{
    if (button == &presetButtonLeft)
        loadAndSend ([this]
                     { presetBox.setSelectedItemIndex (presets.loadPreviousPreset (channelName), juce::dontSendNotification); });
    else if (button == &presetButtonRight)
        loadAndSend ([this]
                     { presetBox.setSelectedItemIndex (presets.loadNextPreset (channelName), juce::dontSendNotification); });
    else if (button == &linkButton)
        loadAndSend ([this]
                     { presetBox.setSelectedItemIndex (presets.reloadCurrentPreset (channelName), juce::dontSendNotification); });
}

void ChannelPanel::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &presetBox)
        return;

    // With nothing selected the index is -1, and an empty name is passed on instead of an item's
    // text.
    const auto selected = presetBox.getSelectedItemIndex();
    const auto name = selected >= 0 ? presetBox.getItemText (selected) : juce::String();

    // The load holds name by reference, so it has to run before this method returns.
    loadAndSend ([this, &name]
                 { presets.loadPreset (name, channelName); });
}

// With an empty list the channel keeps its values. Otherwise the first item is selected silently,
// so this method's own load is the one that runs.
void ChannelPanel::takeFirstPreset()
{
    if (presetBox.getNumItems() == 0)
        return;

    presetBox.setSelectedId (1, juce::dontSendNotification);
    shownPreset = presetBox.getItemText (0);

    // Reads shownPreset when it runs, so the name has to be stored before the load is handed over.
    const auto load = [this]
    { presets.loadPreset (shownPreset, channelName); };

    // Goes through changeWithoutSending and not loadAndSend, which keeps this load apart from the
    // ones a user asks for.
    if (session != nullptr)
        session->changeWithoutSending (load);
    else
        load();
}

// The load is passed as a function so that the session can wrap its own work around the parameter
// changes. New ways of loading a preset should come through here, or the session will not know of
// them.
void ChannelPanel::loadAndSend (const std::function<void()>& load)
{
    if (session == nullptr)
    {
        load();
        return;
    }

    session->loadChannel (channelName, load);
}

void ChannelPanel::sendWholeChannel()
{
    if (session != nullptr)
        session->sendChannel (channelName);
}

// Selects without notification throughout, so finding a match changes what the box says and leaves
// the parameters alone.
void ChannelPanel::showPresetOnlyIfHeld()
{
    // The preset the box shows, or showed before the channel moved away from it, is looked at
    // first: a unit that comes back to it shows it again, even where another preset holds the
    // same values.
    if (const auto selected = presetBox.getSelectedItemIndex(); selected >= 0)
        shownPreset = presetBox.getItemText (selected);

    juce::StringArray names;

    for (int i = 0; i < presetBox.getNumItems(); ++i)
        names.add (presetBox.getItemText (i));

    // A separate copy is reordered because names must keep the box's order for the ID below. With
    // items A, B, C and C shown last, the search runs C, A, B; if A and C hold the same values, C
    // wins and gets ID 2 + 1 = 3.
    auto candidates = names;

    if (names.contains (shownPreset))
        candidates.move (names.indexOf (shownPreset), 0);

    for (const auto& name : candidates)
    {
        if (holdsPreset (name))
        {
            shownPreset = name;
            presetBox.setSelectedId (names.indexOf (name) + 1, juce::dontSendNotification);
            return;
        }
    }

    // No preset matches, so the box shows none. shownPreset stays as it was, which lets a later
    // call try that preset first.
    presetBox.setSelectedId (0, juce::dontSendNotification);
}

// Stops at the first parameter that differs. A preset whose values cannot be read counts as not
// held.
bool ChannelPanel::holdsPreset (const juce::String& name) const
{
    const auto preset = presets.readStoredValues (name);

    if (! preset.has_value())
        return false;

    // The stored values are indexed in the order of channelStems, not in the device order the
    // constructor uses for the switch names.
    const auto& stems = kx7::channelStems();

    for (int i = 0; i < stems.size(); ++i)
    {
        auto* parameter = parameterState.getParameter (kx7::channelParameterId (stems[i], channelName));

        // A stem without a parameter in this state cannot differ, so it is passed over and does
        // not spoil the match.
        if (parameter == nullptr)
            continue;

        // The value the preset would give the parameter, compared as the unit is sent it.
        const auto& text = (*preset)[(size_t) i];
        const auto presetValue = kx7::valueFromStoredText (*parameter, text.value_or (juce::String()));
        const auto index = kx7::indexForParameterId (parameter->paramID);
        const auto& range = parameter->getNormalisableRange();

        // getValue is normalised from 0 to 1 and must be converted first: in a linear range of -20
        // to 20, 0.25 becomes -10. Both sides then go through the same step conversion, so a
        // difference too small to change the step still counts as equal.
        if (kx7::valueToStepAtIndex (index, presetValue, range.start, range.end)
            != kx7::valueToStepAtIndex (index, parameter->convertFrom0to1 (parameter->getValue()), range.start, range.end))
            return false;
    }

    return true;
}

//==============================================================================
void ChannelPanel::savePresetWithDialog (juce::ComboBox& otherPresetBox)
{
    // The dialog shows the folder a new preset goes to; saving is what makes it.
    presets.presetFolder.createDirectory();
    // Kept in a member because launchAsync returns while the dialog is still open, and the chooser
    // has to outlive this call.
    fileChooser = std::make_unique<juce::FileChooser> ("Enter the name of the preset.", presets.presetFolder,
                                                       "*." + presets.fileExtension);

    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;

    // The other box belongs to another panel and is held weakly; if it is gone when the dialog
    // closes, nothing is saved. A cancelled dialog gives a File with an empty path.
    fileChooser->launchAsync (flags, [this, other = juce::Component::SafePointer<juce::ComboBox> (&otherPresetBox)] (const juce::FileChooser& chooser)
                              {
                                  if (other != nullptr)
                                      saveChosenFile (chooser.getResult(), *other); });
}

void ChannelPanel::saveChosenFile (const juce::File& chosen, juce::ComboBox& otherPresetBox)
{
    // Only the name is taken: the preset always goes into the preset folder, without whatever
    // extension was typed.
    const auto name = PresetStore::presetNameOfPath (chosen.getFullPathName());

    // Without a name there is nothing to save under, so the save ends without a message.
    if (name.isEmpty())
        return;

    // If this file does not exist yet, the name is new and the save goes ahead at once.
    const auto target = presets.getPresetFile (name);

    // The dialog has asked already if the chosen file is the preset itself; a name typed without
    // the extension, or chosen in another folder, reaches an existing preset unasked.
    if (target.exists() && chosen != target)
    {
        // The file to be written can differ from the one found under this name. The question then
        // gains a paragraph naming the folder the copy goes to.
        const auto written = presets.saveFileOf (name);
        askBeforeReplacing ("A preset named \"" + name + "\" already exists in\n" + target.getParentDirectory().getFullPathName()
                                + (written == target ? juce::String() : "\n\nYour copy will be saved in its place, in\n" + written.getParentDirectory().getFullPathName())
                                + "\n\nReplace it?",
                            [panel = juce::WeakReference<ChannelPanel> (this), other = juce::Component::SafePointer<juce::ComboBox> (&otherPresetBox), name]
                            {
                                // The answer may come after the editor has closed, so both the
                                // panel and the other box are checked before either is used.
                                if (panel != nullptr && other != nullptr)
                                    panel->saveAndRefresh (name, *other);
                            });
        // The save is now up to the answer; going on would write the preset before the user had
        // agreed.
        return;
    }

    saveAndRefresh (name, otherPresetBox);
}

// Both boxes are refilled whether or not the write worked, so they show what the store lists now.
void ChannelPanel::saveAndRefresh (const juce::String& name, juce::ComboBox& otherPresetBox)
{
    // On success the asynchronous selection below reaches comboBoxChanged, which loads the new
    // preset through the usual path. After a failure the name is selected silently, if it is
    // listed.
    const auto result = presets.savePreset (name, channelName);

    // A failed write may have left an older preset of that name, which must not be loaded over
    // the setting the user meant to keep.
    refreshPresetBox (presetBox, name, result.wasOk() ? juce::sendNotificationAsync : juce::dontSendNotification);

    // The other channel keeps whatever it has, changes since its last load included: its box is
    // refilled to show the new name, but nothing is loaded into it or sent.
    refreshPresetBox (otherPresetBox, otherPresetBox.getText(), juce::dontSendNotification);

    // Reported after the boxes are refilled, with the path the write was aimed at and the reason
    // the store gave.
    if (result.failed())
        showSaveFailure ("The preset \"" + name + "\" could not be saved to\n" + presets.saveFileOf (name).getFullPathName()
                         + "\n\n" + result.getErrorMessage());
}

// Lists the presets afresh, so a box also picks up files added or removed since it was last
// filled.
void ChannelPanel::refreshPresetBox (juce::ComboBox& box, const juce::String& nameToSelect, juce::NotificationType notification)
{
    // Clearing drops the selection, which is why the wanted name comes in as text and not as an
    // index that the new list could shift.
    box.clear (juce::dontSendNotification);

    const auto names = presets.listPresetNames();
    box.addItemList (names, 1);
    // A name missing from the list gives -1 + 1 = 0, which selects nothing. In a list of A, B, C
    // the name B has index 1 and so ID 2.
    box.setSelectedId (names.indexOf (nameToSelect) + 1, notification);
}
