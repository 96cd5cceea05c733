/*
 * Shows the network remote's options, addresses and paired devices in a window, and passes the
 * user's changes to RemoteControls. State flows one way: a control calls applyChoices, which hands
 * new options to the controls, and refresh then reads everything back into the widgets without
 * notifications, so that it cannot set off another change. Changes from elsewhere arrive as
 * remoteControlsChanged and reach the same refresh asynchronously. A port field being edited is
 * left alone by refresh until its entry is committed or reverted. The windows list themselves in
 * openWindows, which launchRemoteDialog and closeRemoteDialogs search; the controls must outlive
 * their dialogs.
 */
#include "RemoteDialog.h"

#include "QrCode.h"

#include <iterator>

namespace remote
{
namespace
{
    constexpr int margin = 16;
    constexpr int labelWidth = 124;
    constexpr int rowHeight = 26;
    constexpr int deviceRowHeight = 30;
    constexpr int qrSide = 156;

    // The device list's columns, left to right; Revoke takes what is left.
    constexpr int nameWidth = 184;
    constexpr int kindWidth = 100;
    constexpr int addressWidth = 140;
    constexpr int lastSeenWidth = 130;
    constexpr int revokeWidth = 72;

    // Pairs with reaches by index, so the two must be changed together. The ids start at 1 because
    // a ComboBox uses 0 for no selection.
    constexpr int reachIds[] = { 1, 2, 3 };
    constexpr Reach reaches[] = { Reach::off, Reach::thisComputer, Reach::studioNetwork };

    int idForReach (Reach r)
    {
        for (size_t i = 0; i < std::size (reaches); ++i)
            if (reaches[i] == r)
                return reachIds[i];

        return reachIds[0];
    }

    // An id that is not listed, such as 0 for no selection, means off.
    Reach reachForId (int id)
    {
        for (size_t i = 0; i < std::size (reachIds); ++i)
            if (reachIds[i] == id)
                return reaches[i];

        return Reach::off;
    }

    juce::Colour captionColour (const juce::Component& c)
    {
        // withAlpha replaces the alpha instead of multiplying it, so a colour that is already
        // faded stays at 0.6.
        return c.findColour (juce::Label::textColourId).withAlpha (0.6f);
    }

    void setUpCaption (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (13.0f));
        label.setColour (juce::Label::textColourId, captionColour (label));
    }

    void setUpHeading (juce::Label& label, const juce::String& text)
    {
        setUpCaption (label, text);
        // The same border as the labels in PairedDeviceRow, so that headings and entries line up.
        label.setBorderSize ({ 1, 6, 1, 6 });
    }

    /** The windows open on a dialog, so that their owner can close them: message thread only. */
    class RemoteDialogWindow;
    // Holds no ownership: a window adds itself when built and removes itself when destroyed.
    juce::Array<RemoteDialogWindow*> openWindows;

    class RemoteDialogWindow final : public juce::DialogWindow
    {
    public:
        RemoteDialogWindow (RemoteControls& controls, juce::Component* centreAround)
            : juce::DialogWindow (TRANS ("Network Remote"),
                                  juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                  true, true),
              dialog (new RemoteDialog (controls))
        {
            openWindows.add (this);
            setUsingNativeTitleBar (true);
            // Gives the window ownership of the dialog and, with true, sizes the window to it. It
            // must come before the centring, which uses that size.
            setContentOwned (dialog, true);
            setResizable (false, false);
            centreAroundComponent (centreAround, getWidth(), getHeight());
        }

        ~RemoteDialogWindow() override { openWindows.removeFirstMatchingValue (this); }

        RemoteDialog& getDialog() const noexcept { return *dialog; }

        /** Closed by the user, and about to be deleted. */
        bool isDismissed() const noexcept { return dismissed; }

        void closeButtonPressed() override { dismiss(); }

        bool escapeKeyPressed() override
        {
            dismiss();
            return true;
        }

    private:
        // Hidden now, deleted once the click or key press that closed it has unwound.
        void dismiss()
        {
            // From here until the deferred deletion, launchRemoteDialog passes over this window
            // and makes a new one.
            dismissed = true;
            setVisible (false);
            // closeRemoteDialogs may delete the window before this runs; the SafePointer is then
            // null and the delete does nothing.
            juce::MessageManager::callAsync ([window = SafePointer<juce::Component> (this)]
                                             { delete window.getComponent(); });
        }

        RemoteDialog* dialog; // owned as the window's content
        bool dismissed = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteDialogWindow)
    };
} // namespace

//==============================================================================
QrCodeView::QrCodeView()
{
    setInterceptsMouseClicks (false, false);
}

void QrCodeView::setText (const juce::String& newText)
{
    // refresh passes the address on every change, so an unchanged one skips the encoding.
    if (newText == text)
        return;

    text = newText;
    remake();
}

// The number of pixels a module depends on the size, so the image is made again rather than
// scaled.
void QrCodeView::resized()
{
    remake();
}

void QrCodeView::remake()
{
    // Cleared first, so that empty text, text too long to encode or a view too small for the code
    // leaves the view blank.
    image = {};

    if (text.isNotEmpty())
    {
        // Made once at one pixel a module to learn its size, then again at the largest whole
        // number of pixels a module that fits: scaled pixels would blur the modules' edges.
        const auto modules = makeQrCode (text, 1).getWidth();
        // Whole division: a 25-module code with its quiet zone is 33 wide, so a 156-pixel view
        // gives 4 pixels a module and an image of 132. A null image has width 0, hence the guard
        // against dividing by it.
        const auto pixelsPerModule = modules > 0 ? juce::jmin (getWidth(), getHeight()) / modules : 0;

        if (pixelsPerModule > 0)
            image = makeQrCode (text, pixelsPerModule);
    }

    repaint();
}

void QrCodeView::paint (juce::Graphics& g)
{
    // Centres what the whole division left over: 132 in 156 leaves 12 pixels on either side.
    if (image.isValid())
        g.drawImageAt (image, (getWidth() - image.getWidth()) / 2, (getHeight() - image.getHeight()) / 2);
}

//==============================================================================
PairedDeviceRow::PairedDeviceRow()
{
    for (auto* label : { &name, &kind, &address, &lastSeen })
    {
        label->setBorderSize ({ 1, 6, 1, 6 });
        label->setFont (juce::Font (14.0f));
        label->setMinimumHorizontalScale (1.0f); // cut short with an ellipsis, not squeezed
        addAndMakeVisible (*label);
    }

    revoke.setButtonText (TRANS ("Revoke"));
    revoke.setTooltip (TRANS ("Forget this device: it is disconnected and must be approved again"));
    addAndMakeVisible (revoke);
}

// Rows are reused for other devices, so everything that depends on the device is overwritten here,
// the tooltips included.
void PairedDeviceRow::show (const PairedDeviceView& device)
{
    deviceId = device.id;
    name.setText (device.name, juce::dontSendNotification);
    kind.setText (device.kind, juce::dontSendNotification);
    address.setText (device.address, juce::dontSendNotification);
    lastSeen.setText (RemoteDialog::describeLastSeen (device.lastSeen), juce::dontSendNotification);
    name.setTooltip (device.name);
    address.setTooltip (device.address);
}

void PairedDeviceRow::setShaded (bool shouldBeShaded)
{
    shaded = shouldBeShaded;
    repaint();
}

void PairedDeviceRow::paint (juce::Graphics& g)
{
    if (shaded)
        g.fillAll (findColour (juce::Label::textColourId).withAlpha (0.06f));
}

void PairedDeviceRow::resized()
{
    // The columns are cut in the same order and widths as the headings in RemoteDialog::resized;
    // change both together.
    auto area = getLocalBounds();
    name.setBounds (area.removeFromLeft (nameWidth));
    kind.setBounds (area.removeFromLeft (kindWidth));
    address.setBounds (area.removeFromLeft (addressWidth));
    lastSeen.setBounds (area.removeFromLeft (lastSeenWidth));
    revoke.setBounds (area.removeFromRight (revokeWidth).reduced (0, 3));
}

//==============================================================================
RemoteDialog::RemoteDialog (RemoteControls& controlsToShow)
    : controls (controlsToShow)
{
    reachLabel.setText (TRANS ("Remote"), juce::dontSendNotification);
    reach.addItem (TRANS ("Off"), reachIds[0]);
    reach.addItem (TRANS ("This computer only"), reachIds[1]);
    reach.addItem (TRANS ("The studio network"), reachIds[2]);
    // Runs when the user picks an item; refresh sets the selection without notification, so it
    // does not come back here.
    reach.onChange = [this]
    { applyChoices(); };

    httpPortLabel.setText (TRANS ("Web page port"), juce::dontSendNotification);
    oscPortLabel.setText (TRANS ("port"), juce::dontSendNotification);
    oscPortLabel.setJustificationType (juce::Justification::centredRight);
    oscOn.setButtonText (TRANS ("OSC"));
    oscOn.onClick = [this]
    { applyChoices(); };
    setUpPortField (httpPort);
    setUpPortField (oscPort);

    portHint.setText (TRANS ("A port is a whole number from 1 to 65535."), juce::dontSendNotification);
    portHint.setFont (juce::Font (13.0f));
    portHint.setColour (juce::Label::textColourId, warningColour());
    portHint.setVisible (false);

    setUpCaption (urlLabel, TRANS ("Browsers open"));
    // Read-only, but its text can still be selected and copied.
    url.setReadOnly (true);
    url.setCaretVisible (false);
    url.setSelectAllWhenFocused (true);
    url.setFont (juce::Font (16.0f));
    url.setJustification (juce::Justification::centredLeft);
    url.setTextToShowWhenEmpty (TRANS ("Not listening"), captionColour (url));

    setUpCaption (oscAddressLabel, TRANS ("OSC surfaces send to"));
    oscAddress.setFont (juce::Font (15.0f));

    problem.setColour (juce::Label::textColourId, warningColour());
    problem.setJustificationType (juce::Justification::topLeft);
    problem.setFont (juce::Font (14.0f));
    problem.setMinimumHorizontalScale (1.0f); // wrapped onto more lines, not squeezed

    devicesTitle.setText (TRANS ("Paired devices"), juce::dontSendNotification);
    devicesTitle.setFont (juce::Font (15.0f, juce::Font::bold));
    setUpHeading (nameHeading, TRANS ("Name"));
    setUpHeading (kindHeading, TRANS ("Kind"));
    setUpHeading (addressHeading, TRANS ("Address"));
    setUpHeading (lastSeenHeading, TRANS ("Last seen"));
    setUpCaption (noDevices, TRANS ("No device is paired yet. A device pairs by opening the page above and being approved here, on this computer."));
    noDevices.setJustificationType (juce::Justification::centred);

    for (auto* c : std::initializer_list<juce::Component*> { &reachLabel, &reach, &httpPortLabel, &httpPort, &oscOn, &oscPortLabel,
                                                             &oscPort, &urlLabel, &url, &qrCode, &oscAddressLabel, &oscAddress,
                                                             &problem, &devicesTitle, &nameHeading, &kindHeading, &addressHeading,
                                                             &lastSeenHeading, &deviceView })
        addAndMakeVisible (c);

    // addChildComponent leaves the hint and the empty-list note hidden until showPortState and
    // showDevices decide on them.
    addChildComponent (portHint);
    addChildComponent (noDevices);
    // False: deviceList is a member, so the viewport must not delete it.
    deviceView.setViewedComponent (&deviceList, false);
    deviceView.setScrollBarsShown (true, false);

    setSize (dialogWidth, dialogHeight);
    // Fills the widgets once by hand; later changes come through the listener added next.
    refresh();
    controls.addListener (this);
}

RemoteDialog::~RemoteDialog()
{
    // The controls are used here, so they must still exist. An update still pending is dropped by
    // the AsyncUpdater base.
    controls.removeListener (this);
}

// Gives 0 for anything that is not a port: " 8470 " gives 8470, while "0", "70000", "+80" and an
// empty field give 0.
int RemoteDialog::parsePort (const juce::String& text)
{
    const auto digits = text.trim();

    // Five digits at most, so that a long entry cannot wrap around to a port.
    if (digits.isEmpty() || digits.length() > 5 || ! digits.containsOnly ("0123456789"))
        return 0;

    const auto port = digits.getIntValue();
    return port >= 1 && port <= 65535 ? port : 0;
}

juce::String RemoteDialog::describeLastSeen (juce::Time when)
{
    // A default Time stands for never seen, not for 1970.
    if (when == juce::Time())
        return TRANS ("never");

    return when.formatted ("%Y-%m-%d %H:%M");
}

void RemoteDialog::remoteControlsChanged()
{
    // Deferred, so that several changes in a row lead to one refresh, and so that a notification
    // sent from within revoke does not remove the row whose button is still handling its click.
    triggerAsyncUpdate();
}

void RemoteDialog::handleAsyncUpdate()
{
    refresh();
}

// Safe to call repeatedly: it reads all of its state from the controls and sets the widgets
// without notifications.
void RemoteDialog::refresh()
{
    const auto options = controls.getOptions();
    reach.setSelectedId (idForReach (options.reach), juce::dontSendNotification);
    oscOn.setToggleState (options.oscOn, juce::dontSendNotification);

    // An entry still being typed, or left standing because it is wrong, is not overwritten.
    if (! httpPortEdited)
        httpPort.setText (juce::String (options.httpPort), false);

    if (! oscPortEdited)
        oscPort.setText (juce::String (options.oscPort), false);

    // setText with false does not call onTextChange, so the marking of wrong entries is brought up
    // to date by hand.
    showPortState (httpPort);
    showPortState (oscPort);

    const auto address = controls.getUrl();
    url.setText (address, false);
    // An empty address, while the web server is not listening, also clears the code.
    qrCode.setText (address);

    const auto osc = controls.getOscAddress();
    oscAddress.setText (osc.isNotEmpty() ? osc : TRANS ("Not listening"), juce::dontSendNotification);
    oscAddress.setColour (juce::Label::textColourId, osc.isNotEmpty() ? findColour (juce::Label::textColourId) : captionColour (*this));

    problem.setText (controls.getProblem(), juce::dontSendNotification);

    showDevices (controls.getPairedDevices());
}

void RemoteDialog::setUpPortField (juce::TextEditor& field)
{
    // Limits the length but not the characters: a letter or a sixth digit can be typed, and is
    // then marked wrong.
    field.setInputRestrictions (6);
    field.setJustification (juce::Justification::centredLeft);
    field.setTooltip (TRANS ("A whole number from 1 to 65535; Return applies it"));

    // Typing marks the field as edited, which keeps refresh away from it, but applies nothing yet.
    field.onTextChange = [this, &field]
    {
        (&field == &httpPort ? httpPortEdited : oscPortEdited) = true;
        showPortState (field);
    };
    field.onReturnKey = [this, &field]
    { commitPort (field); };
    // Return followed by loss of focus commits twice; the second time the options are unchanged
    // and setOptions is not called.
    field.onFocusLost = [this, &field]
    { commitPort (field); };
    field.onEscapeKey = [this, &field]
    { revertPort (field); };
}

void RemoteDialog::commitPort (juce::TextEditor& field)
{
    if (parsePort (field.getText()) == 0)
    {
        // The edited flag stays set, so the wrong entry survives later refreshes until it is
        // corrected or Escape reverts it.
        showPortState (field);
        return;
    }

    (&field == &httpPort ? httpPortEdited : oscPortEdited) = false;
    // The flag is cleared first, so the refresh inside applyChoices rewrites the field in plain
    // form: "08470" becomes "8470".
    applyChoices();
}

void RemoteDialog::revertPort (juce::TextEditor& field)
{
    (&field == &httpPort ? httpPortEdited : oscPortEdited) = false;
    // With the flag cleared, refresh puts the applied port back into the field.
    refresh();
}

bool RemoteDialog::isShownWrong (const juce::TextEditor& field) const
{
    return parsePort (field.getText()) == 0;
}

void RemoteDialog::showPortState (juce::TextEditor& field)
{
    if (isShownWrong (field))
    {
        field.setColour (juce::TextEditor::outlineColourId, warningColour());
        field.setColour (juce::TextEditor::focusedOutlineColourId, warningColour());
    }
    else
    {
        field.removeColour (juce::TextEditor::outlineColourId);
        field.removeColour (juce::TextEditor::focusedOutlineColourId);
    }

    // One hint serves both fields, so it stays as long as either is wrong.
    portHint.setVisible (isShownWrong (httpPort) || isShownWrong (oscPort));
    // The whole dialog is repainted because paintOverChildren draws the warning frame partly
    // outside the field.
    repaint();
}

void RemoteDialog::applyChoices()
{
    const auto current = controls.getOptions();
    // Starts as a copy of the current options, so whatever the widgets do not give validly keeps
    // its applied value.
    auto wanted = current;
    wanted.reach = reachForId (reach.getSelectedId());
    wanted.oscOn = oscOn.getToggleState();

    // A wrong port keeps the applied one; its field goes on showing the wrong entry.
    if (const auto port = parsePort (httpPort.getText()))
        wanted.httpPort = port;

    if (const auto port = parsePort (oscPort.getText()))
        wanted.oscPort = port;

    // setOptions may stop and restart servers, so it is called for a real difference and not for
    // each click or loss of focus.
    if (wanted != current)
        controls.setOptions (wanted);

    // Reads the options back, so the widgets show what the controls hold rather than what was
    // asked for.
    refresh();
}

void RemoteDialog::showDevices (const std::vector<PairedDeviceView>& devices)
{
    // Rows are kept and shown again rather than made anew: the list changes every time a
    // device is seen.
    while (rows.size() > devices.size())
        rows.pop_back();

    while (rows.size() < devices.size())
    {
        auto row = std::make_unique<PairedDeviceRow>();
        // The raw pointer stays valid in the callback: the row owns the button, and the button
        // holds the callback.
        auto* shown = row.get();
        row->revoke.onClick = [this, shown]
        {
            // A copy: the row may be shown again before revoke() returns.
            const auto id = shown->getDeviceId();
            controls.revoke (id);
        };
        // The list only displays the row; rows owns it, and a row that is destroyed takes itself
        // out of its parent.
        deviceList.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }

    for (size_t i = 0; i < devices.size(); ++i)
    {
        // Rows follow the order of devices, so a row may show a different device after each call.
        rows[i]->show (devices[i]);
        rows[i]->setShaded (i % 2 == 1);
    }

    noDevices.setVisible (devices.empty());
    // The number of rows may have changed, and the list's height with it.
    layOutRows();
}

void RemoteDialog::layOutRows()
{
    // The width beside the vertical scroll bar, so that the bar does not cover the Revoke buttons.
    const auto width = deviceView.getMaximumVisibleWidth();
    // The height makes the viewport scroll: three devices need 3 * 30 = 90 pixels.
    deviceList.setSize (width, (int) rows.size() * deviceRowHeight);

    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, (int) i * deviceRowHeight, width, deviceRowHeight);
}

void RemoteDialog::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));

    g.setColour (findColour (juce::Label::textColourId).withAlpha (0.15f));

    // Rules 10 pixels below the port hint and the problem text, in the gaps that resized leaves
    // for them.
    for (auto* below : { &portHint, &problem })
        g.fillRect (margin, below->getBottom() + 10, getWidth() - 2 * margin, 1);
}

// Drawn after the children, as the fields would otherwise cover the inner half of the frame:
// expanded by 1 and 2 thick, it lies one pixel outside and one inside the field's edge.
void RemoteDialog::paintOverChildren (juce::Graphics& g)
{
    g.setColour (warningColour());

    for (auto* field : { &httpPort, &oscPort })
        if (isShownWrong (*field))
            g.drawRect (field->getBounds().expanded (1), 2);
}

// Cuts strips off the area from the top, so the order of the statements is the layout; the device
// list gets the height that is left.
void RemoteDialog::resized()
{
    auto area = getLocalBounds().reduced (margin);

    auto line = area.removeFromTop (rowHeight);
    reachLabel.setBounds (line.removeFromLeft (labelWidth));
    reach.setBounds (line.removeFromLeft (240));

    area.removeFromTop (10);
    line = area.removeFromTop (rowHeight);
    httpPortLabel.setBounds (line.removeFromLeft (labelWidth));
    httpPort.setBounds (line.removeFromLeft (72));
    line.removeFromLeft (24);
    oscOn.setBounds (line.removeFromLeft (64));
    oscPortLabel.setBounds (line.removeFromLeft (40));
    oscPort.setBounds (line.removeFromLeft (72));

    line = area.removeFromTop (22);
    line.removeFromLeft (labelWidth);
    portHint.setBounds (line);

    // 10 pixels, the 1-pixel rule drawn by paint, and 10 more; the gap above the device title is
    // the same.
    area.removeFromTop (21);
    auto addresses = area.removeFromTop (qrSide);
    qrCode.setBounds (addresses.removeFromRight (qrSide));
    addresses.removeFromRight (16);
    urlLabel.setBounds (addresses.removeFromTop (20));
    url.setBounds (addresses.removeFromTop (30));
    addresses.removeFromTop (8);
    oscAddressLabel.setBounds (addresses.removeFromTop (20));
    oscAddress.setBounds (addresses.removeFromTop (24));
    addresses.removeFromTop (6);
    // Takes what remains beside the code: 156 less the 108 used above leaves 48 pixels for the
    // wrapped message.
    problem.setBounds (addresses);

    area.removeFromTop (21);
    devicesTitle.setBounds (area.removeFromTop (24));
    line = area.removeFromTop (20);
    nameHeading.setBounds (line.removeFromLeft (nameWidth));
    kindHeading.setBounds (line.removeFromLeft (kindWidth));
    addressHeading.setBounds (line.removeFromLeft (addressWidth));
    lastSeenHeading.setBounds (line.removeFromLeft (lastSeenWidth));

    deviceView.setBounds (area);
    // Shares the list's bounds, as the note is visible only while there are no rows.
    noDevices.setBounds (area);
    // The rows take their width from the viewport, so they are laid out after it has its bounds.
    layOutRows();
}

//==============================================================================
juce::Component::SafePointer<juce::DialogWindow> launchRemoteDialog (RemoteControls& controls, juce::Component* centreAround)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto* window : openWindows)
    {
        // One window for each RemoteControls object, compared by address. A dismissed window is
        // hidden and waiting to be deleted, so it is not brought back.
        if (&window->getDialog().getControls() == &controls && ! window->isDismissed())
        {
            window->setVisible (true);
            window->toFront (true);
            return window;
        }
    }

    // No caller owns the window: it deletes itself after being dismissed, or closeRemoteDialogs
    // deletes it, and the returned SafePointer then becomes null.
    auto* window = new RemoteDialogWindow (controls, centreAround);
    window->setVisible (true);
    return window;
}

// Call this before the controls are destroyed, as the dialog's destructor still uses them. The
// loop runs backwards because deleting a window removes its entry from openWindows; dismissed
// windows still awaiting deletion are deleted here too.
void closeRemoteDialogs (RemoteControls& controls)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (int i = openWindows.size(); --i >= 0;)
        if (&openWindows[i]->getDialog().getControls() == &controls)
            delete openWindows[i];
}
} // namespace remote
