#pragma once

#include "RemoteControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace remote
{
/** Shows a text's QR code, as large as whole pixels per module allow in its bounds, centred. */
class QrCodeView final : public juce::Component
{
public:
    QrCodeView();

    /** Empty text shows nothing. */
    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }

    /** What is drawn: null while the text is empty, too long for a code, or the view too small. */
    const juce::Image& getImage() const noexcept { return image; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void remake();

    juce::String text;
    juce::Image image;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QrCodeView)
};

/** One paired device in the dialog: its name, kind, address, when it was last seen, and Revoke. */
class PairedDeviceRow final : public juce::Component
{
public:
    PairedDeviceRow();

    void show (const PairedDeviceView& device);
    const juce::String& getDeviceId() const noexcept { return deviceId; }

    /** Every other row is shaded, so that a row's Revoke is easy to match to its name. */
    void setShaded (bool shouldBeShaded);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Label name, kind, address, lastSeen;
    juce::TextButton revoke;

private:
    juce::String deviceId;
    bool shaded = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PairedDeviceRow)
};

/**
    The "Network Remote" dialog: who may reach the remote and on which ports, where a browser or
    an OSC surface reaches it (with the address's QR code), why a server does not listen, and the
    paired devices, each with a Revoke button.

    A choice, the OSC switch or a port committed (Return or leaving the field) is applied at once
    through setOptions(). A port that is not a whole number from 1 to 65535 is not applied: its
    field is outlined in the warning colour until it holds a good one or Escape puts the applied
    one back. The dialog listens to the controls and shows them again, soon after each change
    (so that a Revoke click never deletes its own row), and stops listening when deleted.

    Message thread only; the controls must outlive the dialog.
*/
class RemoteDialog final : public juce::Component,
                           private RemoteControls::Listener,
                           private juce::AsyncUpdater
{
public:
    explicit RemoteDialog (RemoteControls& controlsToShow);
    ~RemoteDialog() override;

    RemoteControls& getControls() const noexcept { return controls; }

    /** Shows the controls as they are now. Called soon after each change they report. */
    void refresh();

    int getNumDeviceRows() const noexcept { return (int) rows.size(); }
    PairedDeviceRow& getDeviceRow (int index) { return *rows[(size_t) index]; }

    /** A port field's text as a port: a whole number from 1 to 65535, or 0 for anything else. */
    static int parsePort (const juce::String& text);

    /** "never" for a default time, else the local date and time to the minute. */
    static juce::String describeLastSeen (juce::Time when);

    /** Whether a port field shows an entry that is not a port. */
    bool isShownWrong (const juce::TextEditor& portField) const;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    static constexpr int dialogWidth = 660;
    static constexpr int dialogHeight = 500;

    /** The colour of a wrong port and of the controls' problem. */
    static juce::Colour warningColour() { return juce::Colour (0xffff8a4c); }

    juce::Label reachLabel, httpPortLabel, oscPortLabel, portHint;
    juce::ComboBox reach;
    juce::TextEditor httpPort, oscPort;
    juce::ToggleButton oscOn;

    juce::Label urlLabel, oscAddressLabel, oscAddress, problem;
    juce::TextEditor url;
    QrCodeView qrCode;

    juce::Label devicesTitle, noDevices;
    juce::Label nameHeading, kindHeading, addressHeading, lastSeenHeading;

private:
    void remoteControlsChanged() override;
    void handleAsyncUpdate() override;

    void setUpPortField (juce::TextEditor& field);
    void commitPort (juce::TextEditor& field);
    void revertPort (juce::TextEditor& field);
    void showPortState (juce::TextEditor& field);
    void applyChoices();
    void showDevices (const std::vector<PairedDeviceView>& devices);
    void layOutRows();

    RemoteControls& controls;

    // A port field the user has typed in since it last showed an applied port; a refresh leaves
    // its text alone.
    bool httpPortEdited = false, oscPortEdited = false;

    juce::Viewport deviceView;
    juce::Component deviceList;
    std::vector<std::unique_ptr<PairedDeviceRow>> rows;

    juce::TooltipWindow tooltips { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteDialog)
};

/**
    Opens the "Network Remote" dialog on these controls in a window of its own, beside the
    program's (the main window stays usable), and returns it; a dialog already open on the same
    controls is brought to the front instead. The window deletes itself, and the dialog, soon
    after the user closes it.

    The dialog refers to the controls until it is deleted: whoever owns the controls calls
    closeRemoteDialogs() before deleting them.
*/
juce::Component::SafePointer<juce::DialogWindow> launchRemoteDialog (RemoteControls& controls,
                                                                     juce::Component* centreAround = nullptr);

/** Deletes every dialog window open on these controls at once (a closed one not yet deleted too):
    when it returns, nothing refers to the controls. */
void closeRemoteDialogs (RemoteControls& controls);
} // namespace remote
