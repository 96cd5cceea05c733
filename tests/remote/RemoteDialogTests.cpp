/*
 * Drives the remote dialog against a fake set of controls, first as a bare component and then
 * inside the window the program opens. A test fills the fake, builds the dialog, acts on its
 * widgets and checks two things: what the dialog shows, and what it handed back through
 * setOptions() or revoke(). The fake reports each change it applies, so a choice travels from
 * widget to controls and returns as a refresh. Some of that travels through the message loop,
 * which is why tests flush or pump messages before checking. The fake also counts reads, and the
 * window tests use that count to tell whether a dialog still listens.
 */
#include "QrReading.h"
#include "remote/RemoteDialog.h"
#include "support/MessagePump.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

namespace
{
// Before main() opens the display (the dialog's windows need them on a bare virtual display).
const bool windowManagerAtomsMade = []
{
    makeWindowManagerAtoms();
    // The value only gives the constant something to hold; what matters is that the initialiser
    // runs during static initialisation.
    return true;
}();

using remote::PairedDeviceView;
using remote::Reach;
using remote::RemoteDialog;
using remote::RemoteOptions;

/** The controls as the dialog sees them, and what it asked of them. Like the program's remote,
    it reports each change it applies. */
struct FakeControls final : remote::RemoteControls
{
    // Each getter adds to reads, so a dialog that refreshes itself leaves a trace even when
    // nothing on show changes.
    RemoteOptions getOptions() const override
    {
        ++reads;
        return options;
    }

    void setOptions (const RemoteOptions& o) override
    {
        // Recorded and stored before the report goes out, so a listener that reads the options
        // during the notification already gets the new ones.
        applied.push_back (o);
        options = o;
        notifyRemoteControlsChanged();
    }

    juce::String getUrl() const override
    {
        ++reads;
        return url;
    }

    juce::String getOscAddress() const override
    {
        ++reads;
        return oscAddress;
    }

    juce::String getProblem() const override
    {
        ++reads;
        return problem;
    }

    std::vector<PairedDeviceView> getPairedDevices() const override
    {
        ++reads;
        return devices;
    }

    void revoke (const juce::String& id) override
    {
        // The id is recorded whether or not a device has it, so a test sees exactly what the
        // dialog asked for. The matching device is gone before the report, so a refresh that
        // follows builds the shorter list.
        revoked.push_back (id);
        devices.erase (std::remove_if (devices.begin(), devices.end(), [&] (const PairedDeviceView& d)
                                       { return d.id == id; }),
                       devices.end());
        notifyRemoteControlsChanged();
    }

    // Assigning to the fields below tells nobody. A test edits them first and then calls this, as
    // if the change had come from outside the dialog.
    void changed() { notifyRemoteControlsChanged(); }

    RemoteOptions options;
    juce::String url, oscAddress, problem;
    std::vector<PairedDeviceView> devices;

    // One entry per call, in order, so the size shows whether an action applied something once,
    // twice or not at all.
    std::vector<RemoteOptions> applied;
    std::vector<juce::String> revoked;
    // Mutable because the getters that count are const.
    mutable int reads = 0;
};

// juce::Time counts months from 0, so the 2 is March, and a row is expected to show 2024-03-09
// 18:05.
const juce::Time seen (2024, 2, 9, 18, 5); // 9 March 2024, 18:05, local time

/** The remote on this computer only, with a browser and an OSC surface paired. */
void onThisComputer (FakeControls& c)
{
    // In order: reach, web page port, OSC switch, OSC port. Many tests compare against these
    // values, so changing one here means changing their expectations too.
    c.options = { Reach::thisComputer, 8470, true, 9470 };
    c.url = "http://127.0.0.1:8470/";
    c.oscAddress = "udp 127.0.0.1:9470";
    // The default juce::Time() of the second device stands for one not seen yet; its row is
    // expected to say "never".
    c.devices = { { "token-a", "iPad", "browser", "127.0.0.1", seen },
                  { "osc-b", "Fader box", "OSC surface", "127.0.0.2", juce::Time() } };
}

juce::String textOf (const juce::Label& label) { return label.getText(); }

/** As typed: the field reports the change and the key through the message loop. */
void typeAndPress (juce::TextEditor& field, const juce::String& text, int key)
{
    // The true makes the editor report the change as it would for typing. The key goes straight to
    // keyPressed(), so the field needs no keyboard focus, and the flush lets the posted reports
    // arrive before the caller checks anything.
    field.setText (text, true);
    field.keyPressed (juce::KeyPress (key));
    flushMessages();
}

void typeAndPressReturn (juce::TextEditor& field, const juce::String& text)
{
    typeAndPress (field, text, juce::KeyPress::returnKey);
}

//==============================================================================
TEST (RemoteDialog, ShowsWhatTheControlsSay)
{
    FakeControls controls;
    onThisComputer (controls);
    // Set before the dialog is built. No change is reported and no message pumped in this test, so
    // the constructor itself has to read all of this.
    controls.problem = "The web page's port 8470 is in use by another program.";
    RemoteDialog dialog (controls);

    EXPECT_EQ (dialog.reach.getText(), "This computer only");
    EXPECT_EQ (dialog.httpPort.getText(), "8470");
    EXPECT_TRUE (dialog.oscOn.getToggleState());
    EXPECT_EQ (dialog.oscPort.getText(), "9470");
    EXPECT_FALSE (dialog.portHint.isVisible());

    EXPECT_EQ (dialog.url.getText(), "http://127.0.0.1:8470/");
    EXPECT_TRUE (dialog.url.isReadOnly());
    EXPECT_EQ (dialog.qrCode.getText(), "http://127.0.0.1:8470/");
    EXPECT_TRUE (dialog.qrCode.getImage().isValid());
    EXPECT_EQ (textOf (dialog.oscAddress), "udp 127.0.0.1:9470");
    EXPECT_EQ (textOf (dialog.problem), controls.problem);
    EXPECT_EQ (dialog.problem.findColour (juce::Label::textColourId), RemoteDialog::warningColour());

    ASSERT_EQ (dialog.getNumDeviceRows(), 2);
    auto& first = dialog.getDeviceRow (0);
    EXPECT_EQ (first.getDeviceId(), "token-a");
    EXPECT_EQ (textOf (first.name), "iPad");
    EXPECT_EQ (textOf (first.kind), "browser");
    EXPECT_EQ (textOf (first.address), "127.0.0.1");
    EXPECT_EQ (textOf (first.lastSeen), "2024-03-09 18:05");
    EXPECT_EQ (first.revoke.getButtonText(), "Revoke");
    EXPECT_EQ (textOf (dialog.getDeviceRow (1).lastSeen), "never");
    EXPECT_FALSE (dialog.noDevices.isVisible());

    // Every row lies inside the dialog, below the headings.
    for (int i = 0; i < dialog.getNumDeviceRows(); ++i)
    {
        // Converted from the row's own coordinates to the dialog's, which works however deeply the
        // row is nested.
        const auto row = dialog.getLocalArea (&dialog.getDeviceRow (i), dialog.getDeviceRow (i).getLocalBounds());
        EXPECT_TRUE (dialog.getLocalBounds().contains (row)) << i;
        // A row may touch the heading: with the heading's bottom at 200, a row starting at 200
        // passes and one at 199 fails.
        EXPECT_GT (row.getY(), dialog.nameHeading.getBottom() - 1) << i;
    }
}

TEST (RemoteDialog, WhileOffNothingIsOfferedToScan)
{
    FakeControls controls;
    // The reach and the address stay at their defaults, so this also pins that fresh options show
    // as "Off" and that an empty address draws no code.
    controls.options.oscOn = false;
    RemoteDialog dialog (controls);

    EXPECT_EQ (dialog.reach.getText(), "Off");
    EXPECT_FALSE (dialog.oscOn.getToggleState());
    EXPECT_EQ (dialog.url.getText(), "");
    EXPECT_FALSE (dialog.qrCode.getImage().isValid());
    EXPECT_EQ (textOf (dialog.oscAddress), "Not listening");
    EXPECT_EQ (textOf (dialog.problem), "");
    EXPECT_EQ (dialog.getNumDeviceRows(), 0);
    EXPECT_TRUE (dialog.noDevices.isVisible());
}

TEST (RemoteDialog, EachChoiceIsAppliedWithTheRestKept)
{
    struct Case
    {
        const char* item;
        Reach reach;
    };

    for (const auto& c : { Case { "The studio network", Reach::studioNetwork },
                           Case { "This computer only", Reach::thisComputer },
                           Case { "Off", Reach::off } })
    {
        SCOPED_TRACE (c.item);
        FakeControls controls;
        // Starts from a reach other than the one chosen, so that the choice is a real change: Off
        // starts from the studio network, the other two from Off. The ports and the switch differ
        // from those of onThisComputer(), which shows that the kept values come from these
        // controls.
        controls.options = { c.reach == Reach::off ? Reach::studioNetwork : Reach::off, 8471, false, 9471 };
        RemoteDialog dialog (controls);

        const auto items = dialog.reach.getNumItems();
        // A combo box uses id 0 for "nothing selected", so 0 can mark an item that was not found.
        int id = 0;
        for (int i = 0; i < items; ++i)
            if (dialog.reach.getItemText (i) == c.item)
                id = dialog.reach.getItemId (i);
        ASSERT_NE (id, 0);

        // The synchronous notification runs the dialog's handler before this returns, so no
        // messages need pumping.
        dialog.reach.setSelectedId (id, juce::sendNotificationSync);
        ASSERT_EQ (controls.applied.size(), 1u);
        EXPECT_EQ (controls.applied[0], (RemoteOptions { c.reach, 8471, false, 9471 }));

        // Choosing it again changes nothing.
        dialog.reach.setSelectedId (0, juce::dontSendNotification);
        // The box was cleared silently just above, otherwise it would see no change and stay quiet
        // itself. With it reporting, the count staying at 1 shows that the dialog holds back
        // options equal to those already applied.
        dialog.reach.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (controls.applied.size(), 1u);
    }
}

TEST (RemoteDialog, TheOscSwitchIsApplied)
{
    FakeControls controls;
    onThisComputer (controls);
    RemoteDialog dialog (controls);

    dialog.oscOn.setToggleState (false, juce::sendNotificationSync);
    ASSERT_EQ (controls.applied.size(), 1u);
    EXPECT_FALSE (controls.applied.back().oscOn);
    // Turning OSC off must not take the web page's reach with it.
    EXPECT_EQ (controls.applied.back().reach, Reach::thisComputer);

    dialog.oscOn.setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (controls.applied.size(), 2u);
    EXPECT_TRUE (controls.applied.back().oscOn);
}

// What may be typed as a port, and what is then applied: 0 for an entry that must not be.
struct PortEntry
{
    const char* text;
    int applied;
};

// The limits stand with their neighbours: 1 and 65535 are taken, 0 and 65536 are not. Spaces
// around a number are forgiven, but "000080" is refused although its value would be 80, and so are
// a sign, a fraction and an exponent.
const PortEntry portEntries[] = {
    { "8080", 8080 },
    { " 8081 ", 8081 },
    { "1", 1 },
    { "65535", 65535 },
    { "0", 0 },
    { "70000", 0 },
    { "65536", 0 },
    { "abc", 0 },
    { "", 0 },
    { "-1", 0 },
    { "80.5", 0 },
    { "1e3", 0 },
    { "000080", 0 },
};

TEST (RemoteDialog, APortIsAppliedOnlyWhenItIsOne)
{
    for (const bool osc : { false, true })
    {
        for (const auto& entry : portEntries)
        {
            SCOPED_TRACE (juce::String (osc ? "OSC port \"" : "web page port \"") + entry.text + "\"");
            // Fresh controls and a fresh dialog for each entry, so a refused one leaves no mark on
            // the next.
            FakeControls controls;
            onThisComputer (controls);
            RemoteDialog dialog (controls);
            auto& field = osc ? dialog.oscPort : dialog.httpPort;

            typeAndPressReturn (field, entry.text);

            if (entry.applied != 0)
            {
                ASSERT_EQ (controls.applied.size(), 1u);
                // The options as they were, with just the port under test replaced; a dialog that
                // mixed up its two fields would fail the comparison.
                auto wanted = RemoteOptions { Reach::thisComputer, 8470, true, 9470 };
                (osc ? wanted.oscPort : wanted.httpPort) = entry.applied;
                EXPECT_EQ (controls.applied[0], wanted);
                // The field shows the number rather than the typing: " 8081 " becomes "8081".
                EXPECT_EQ (field.getText(), juce::String (entry.applied));
                EXPECT_FALSE (dialog.isShownWrong (field));
                EXPECT_FALSE (dialog.portHint.isVisible());
            }
            else
            {
                EXPECT_TRUE (controls.applied.empty());
                // A refused entry stays exactly as typed, so the user can see and mend it.
                EXPECT_EQ (field.getText(), entry.text);
                EXPECT_TRUE (dialog.isShownWrong (field));
                EXPECT_EQ (field.findColour (juce::TextEditor::outlineColourId), RemoteDialog::warningColour());
                EXPECT_TRUE (dialog.portHint.isVisible());

                // Leaving the field does not apply it either.
                field.focusLost (juce::Component::focusChangedDirectly);
                EXPECT_TRUE (controls.applied.empty());
            }
        }
    }
}

TEST (RemoteDialog, AWrongPortStaysShownUntilMendedOrTakenBack)
{
    FakeControls controls;
    onThisComputer (controls);
    RemoteDialog dialog (controls);

    typeAndPressReturn (dialog.httpPort, "70000");
    ASSERT_TRUE (dialog.isShownWrong (dialog.httpPort));

    // Another change is applied with the port that was, and a refresh keeps the entry on show.
    dialog.reach.setSelectedId (dialog.reach.getItemId (2), juce::sendNotificationSync);
    ASSERT_EQ (controls.applied.size(), 1u);
    // getItemId() takes an index from 0, so the test relies on the studio network being third in
    // the list.
    EXPECT_EQ (controls.applied[0].reach, Reach::studioNetwork);
    EXPECT_EQ (controls.applied[0].httpPort, 8470);
    // Applying the reach already caused one report; this adds one that follows no action in the
    // dialog, and the flush lets the refresh run. Neither may overwrite the entry.
    controls.changed();
    flushMessages();
    EXPECT_EQ (dialog.httpPort.getText(), "70000");
    EXPECT_TRUE (dialog.isShownWrong (dialog.httpPort));

    // Escape puts the applied port back.
    typeAndPress (dialog.httpPort, "70001", juce::KeyPress::escapeKey);
    // The port comes back from the controls, which still hold 8470 because neither 70000 nor 70001
    // was applied.
    EXPECT_EQ (dialog.httpPort.getText(), "8470");
    EXPECT_FALSE (dialog.isShownWrong (dialog.httpPort));
    EXPECT_FALSE (dialog.portHint.isVisible());

    // Mended by typing a port.
    typeAndPressReturn (dialog.oscPort, "abc");
    EXPECT_TRUE (dialog.portHint.isVisible());
    typeAndPressReturn (dialog.oscPort, "9000");
    EXPECT_FALSE (dialog.isShownWrong (dialog.oscPort));
    EXPECT_FALSE (dialog.portHint.isVisible());
    // Two in all: the reach and then port 9000. The entries 70000, 70001 and "abc" added none.
    ASSERT_EQ (controls.applied.size(), 2u);
    EXPECT_EQ (controls.applied[1].oscPort, 9000);
}

TEST (RemoteDialog, RevokeOnARowRevokesThatDevice)
{
    FakeControls controls;
    onThisComputer (controls);
    // With three devices the first revoke hits the middle row, so a dialog that took the first or
    // last one would be caught.
    controls.devices.push_back ({ "token-c", "Phone", "browser", "127.0.0.3", seen });
    RemoteDialog dialog (controls);
    ASSERT_EQ (dialog.getNumDeviceRows(), 3);

    // triggerClick() posts the click instead of running it, hence the pumping before the result is
    // read.
    dialog.getDeviceRow (1).revoke.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! controls.revoked.empty(); }));
    EXPECT_EQ (controls.revoked, std::vector<juce::String> { "osc-b" });

    // The controls' report of it takes the row away.
    ASSERT_TRUE (pumpUntil ([&]
                            { return dialog.getNumDeviceRows() == 2; }));
    EXPECT_EQ (dialog.getDeviceRow (0).getDeviceId(), "token-a");
    EXPECT_EQ (dialog.getDeviceRow (1).getDeviceId(), "token-c");
    EXPECT_EQ (textOf (dialog.getDeviceRow (1).name), "Phone");

    // Row 1 now belongs to another device than at the first click, so the button has to send the
    // id its row has now, not the one that stood there before.
    dialog.getDeviceRow (1).revoke.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return controls.revoked.size() == 2; }));
    EXPECT_EQ (controls.revoked[1], "token-c");
}

TEST (RemoteDialog, AChangeReportedShowsTheControlsAgain)
{
    FakeControls controls;
    onThisComputer (controls);
    RemoteDialog dialog (controls);

    controls.options.reach = Reach::studioNetwork;
    controls.options.httpPort = 8480;
    controls.url = "http://studio.local:8480/";
    controls.problem = "OSC: port 9470 is in use.";
    controls.oscAddress = "";
    controls.devices[1].lastSeen = seen;
    controls.devices.push_back ({ "token-d", "Laptop", "browser", "127.0.0.4", seen });
    controls.changed();

    // The third row marks the refresh as done; the checks after it read what that same refresh
    // should have updated.
    ASSERT_TRUE (pumpUntil ([&]
                            { return dialog.getNumDeviceRows() == 3; }));
    EXPECT_EQ (textOf (dialog.getDeviceRow (1).lastSeen), "2024-03-09 18:05");
    EXPECT_EQ (textOf (dialog.getDeviceRow (2).name), "Laptop");
    EXPECT_EQ (dialog.reach.getText(), "The studio network");
    EXPECT_EQ (dialog.httpPort.getText(), "8480");
    EXPECT_EQ (dialog.url.getText(), "http://studio.local:8480/");
    EXPECT_EQ (dialog.qrCode.getText(), "http://studio.local:8480/");
    EXPECT_EQ (textOf (dialog.problem), "OSC: port 9470 is in use.");
    EXPECT_EQ (textOf (dialog.oscAddress), "Not listening");
    EXPECT_TRUE (controls.applied.empty()); // showing is not choosing

    controls.devices.clear();
    controls.changed();
    ASSERT_TRUE (pumpUntil ([&]
                            { return dialog.getNumDeviceRows() == 0; }));
    EXPECT_TRUE (dialog.noDevices.isVisible());
}

TEST (RemoteDialog, TheCodeOnShowReadsBackAsTheAddress)
{
    FakeControls controls;
    onThisComputer (controls);
    RemoteDialog dialog (controls);

    const auto& image = dialog.qrCode.getImage();
    ASSERT_TRUE (image.isValid());
    EXPECT_LE (image.getWidth(), dialog.qrCode.getWidth());
    // Together with the line above, this keeps the image between half the component's width and
    // all of it: in a component 200 wide, 100 to 200 pass.
    EXPECT_GE (image.getWidth() * 2, dialog.qrCode.getWidth()); // not drawn needlessly small

    // A snapshot of the component as painted, not the image it holds, so scaling or placing that
    // spoils the code is caught too. Decoding runs zbarimg, and the test fails where that is not
    // installed.
    const auto shown = dialog.qrCode.createComponentSnapshot (dialog.qrCode.getLocalBounds());
    const auto read = qrreading::decode (shown);
    ASSERT_TRUE (read.error.isEmpty()) << read.error;
    EXPECT_EQ (read.text, "http://127.0.0.1:8470/");
}

//==============================================================================
// The window the program opens, on the display.
struct RemoteDialogWindow : testing::Test
{
    RemoteDialogWindow() { onThisComputer (controls); }

    // Closes the dialogs while the controls they listen to still exist. It runs after a failed
    // ASSERT as well, so a window does not outlive the fixture.
    void TearDown() override { remote::closeRemoteDialogs (controls); }

    RemoteDialog* dialogIn (juce::DialogWindow* window)
    {
        // Null for a window already deleted as well as for one with other content, so callers
        // check before using it.
        return window != nullptr ? dynamic_cast<RemoteDialog*> (window->getContentComponent()) : nullptr;
    }

    /** After a change reported, true if nothing asked the controls anything. */
    bool nobodyListens()
    {
        // Works because a refreshing dialog has to call at least one counting getter. Without the
        // flush, a refresh still waiting in the message queue would pass for silence.
        const auto before = controls.reads;
        controls.changed();
        flushMessages();
        return controls.reads == before;
    }

    FakeControls controls;
};

TEST_F (RemoteDialogWindow, OpensOnceAndLetsTheMainWindowBe)
{
    const auto window = remote::launchRemoteDialog (controls);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Network Remote");
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (window->isCurrentlyModal());
    ASSERT_NE (dialogIn (window), nullptr);
    EXPECT_EQ (&dialogIn (window)->getControls(), &controls);

    // The same window comes back for the same controls; a second launch does not stack another on
    // top.
    EXPECT_EQ (remote::launchRemoteDialog (controls).getComponent(), window.getComponent());

    // Other controls get a dialog of their own.
    FakeControls others;
    const auto second = remote::launchRemoteDialog (others);
    EXPECT_NE (second.getComponent(), window.getComponent());
    // These controls are local to the test and TearDown() closes only the fixture's dialogs, so
    // theirs has to go before they do.
    remote::closeRemoteDialogs (others);
    // The safe pointer turns null when its window is deleted. No messages run in between, so the
    // deletion must happen inside the call.
    EXPECT_EQ (second, nullptr);
    EXPECT_NE (window, nullptr);
}

TEST_F (RemoteDialogWindow, ClosingItStopsItListening)
{
    for (const bool byEscape : { false, true })
    {
        SCOPED_TRACE (byEscape ? "Escape" : "the close button");
        juce::Component::SafePointer<juce::DialogWindow> window = remote::launchRemoteDialog (controls);
        ASSERT_NE (window, nullptr);
        // Shows that an open dialog does read the controls, without which the opposite result at
        // the end would prove nothing.
        EXPECT_FALSE (nobodyListens());

        if (byEscape)
            window->escapeKeyPressed();
        else
            window->closeButtonPressed();

        // Closing hides the window at once but deletes it later, so it can still be asked here. No
        // messages may be pumped before the launch below, or the closing window could be gone too
        // early.
        EXPECT_FALSE (window->isVisible());

        // Launched again before the closed one is gone: a new one, not the closing one.
        const auto again = remote::launchRemoteDialog (controls);
        EXPECT_NE (again.getComponent(), window.getComponent());
        remote::closeRemoteDialogs (controls);

        ASSERT_TRUE (pumpUntil ([&]
                                { return window == nullptr; }));
        // Checked once both windows are gone: neither the closed one nor its successor may still
        // be registered with the controls.
        EXPECT_TRUE (nobodyListens());
    }
}

TEST_F (RemoteDialogWindow, ItsOwnerClosesItAtOnce)
{
    const auto window = remote::launchRemoteDialog (controls);
    ASSERT_NE (window, nullptr);

    remote::closeRemoteDialogs (controls);
    EXPECT_EQ (window, nullptr);
    EXPECT_TRUE (nobodyListens());

    // A dialog closed by the user and not yet deleted goes at once too.
    const auto closing = remote::launchRemoteDialog (controls);
    closing->closeButtonPressed();
    remote::closeRemoteDialogs (controls);
    EXPECT_EQ (closing, nullptr);
    EXPECT_TRUE (nobodyListens());
}

// Pictures of the dialog in the build folder, for a person to look at: as the studio sees it
// with two devices paired, and with a problem and a wrong port. Only written here, not judged.
TEST_F (RemoteDialogWindow, PicturesForAPerson)
{
    struct Picture
    {
        const char* file;
        bool troubled;
    };

    for (const auto& picture : { Picture { "remote-dialog.png", false }, Picture { "remote-dialog-problem.png", true } })
    {
        FakeControls shown;
        onThisComputer (shown);
        shown.options.reach = Reach::studioNetwork;
        shown.url = "http://192.168.1.20:8470/";
        shown.oscAddress = "udp 192.168.1.20:9470";
        shown.devices = { { "token-a", "iPad (Safari)", "browser", "192.168.1.31", seen },
                          { "osc-b", "OSC surface at 192.168.1.40", "OSC surface", "192.168.1.40", juce::Time() } };

        if (picture.troubled)
        {
            shown.options.oscOn = true;
            shown.oscAddress = "";
            shown.problem = "OSC is not listening: port 9470 is in use by another program. Choose another port.";
        }

        const auto window = remote::launchRemoteDialog (shown);
        auto* dialog = dialogIn (window);
        ASSERT_NE (dialog, nullptr);

        // 84700 lies above 65535, so it is refused and the picture shows the marked field with its
        // hint.
        if (picture.troubled)
            typeAndPressReturn (dialog->httpPort, "84700");

        flushMessages();
        const auto image = dialog->createComponentSnapshot (dialog->getLocalBounds());
        const auto file = juce::File (KX7_BUILD_DIR).getChildFile (picture.file);
        // A juce::FileOutputStream starts at the end of an existing file, so a picture left from
        // an earlier run has to go first.
        file.deleteFile();
        {
            // The inner block closes the stream, which writes out what it still buffers before the
            // size is read.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
        EXPECT_GT (file.getSize(), 0);
        // The controls end with this pass of the loop and TearDown() does not know them, so their
        // dialog is closed here.
        remote::closeRemoteDialogs (shown);
    }
}
} // namespace
