#pragma once

#include "ParameterBridge.h"

#include "device/DeviceManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace kx7
{
/**
    One unit under control: the parameter tree built from the catalogue, the link to the unit,
    the bridge between them, and the directory that follows the unit. Whatever shows it (the
    program's window, a plug-in instance, kx7ctl) builds on this and nothing else, so a knob's
    way is always the same: tree -> bridge -> link -> wire, and a unit's report comes back
    link -> bridge -> tree.

    What happens to the unit reaches whoever shows it through one list of listeners, on the
    message thread.
*/
class UnitSession final : private DeviceManager::Client,
                          private ParameterBridge::Session
{
public:
    struct Listener
    {
        virtual ~Listener() = default;

        /** The units listed, and where the chosen one stands, after a pass that changed it. */
        virtual void unitsListed (const DeviceManager::Listing&) {}

        /** A fetch of the unit's state has ended: answered or not, and the unit asked. */
        virtual void unitStateFetched (bool /*answered*/, const juce::String& /*serial*/) {}
    };

    /** A session that follows a unit: its directory chooses by itself as the face says, and
        every open of a unit either recalls the session's state (if one is waiting) or takes
        the unit's own. The tree is owner's parameters. Touches no unit until following starts. */
    UnitSession (juce::AudioProcessor& owner, HidBackend& backend, DeviceManager::ChoosingByItself choosing);

    /** A session for one command (kx7ctl): the caller opens the unit, asks for its state and
        sends; nothing is fetched or sent by itself when the unit opens. */
    UnitSession (juce::AudioProcessor& owner, HidBackend& backend);

    /** What is on its way to the unit still goes, paced, for a bounded time; then the unit is
        closed. A link held by a unit that has stopped answering is let go to end by itself: the
        caller's thread never waits on a stuck unit. */
    ~UnitSession();

    /** The parameters: every control of both channels and the stereo mode. A face reads and
        sets them through the tree (attachments, a host), and the bridge sends each change. */
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }

    //==============================================================================
    // What a face does with the unit: the program's window, a plug-in instance, kx7ctl and the
    // network remote all call these, so that each rule is written once. Message thread, unless
    // a call says otherwise.

    /** Loads a channel ("left" or "right") with load, which sets its parameters (a preset read
        into them), and sends the channel whole, paced: the values loaded are not sent one by
        one as they land. */
    void loadChannel (const juce::String& channel, const std::function<void()>& load);

    /** Sends a channel whole from its parameters, in the unit's order, paced. */
    void sendChannel (const juce::String& channel);

    /** Runs change without sending what it sets: the screen starts from presets while no unit
        is chosen, and a unit chosen later is asked for its own state. */
    void changeWithoutSending (const std::function<void()>& change);

    enum class StereoMode
    {
        dualMono,
        stereo,
        midSide
    };

    /** The user's choice of stereo mode: the mode's parameter goes on and the other two off,
        each as a whole gesture a host hears. Stereo also copies the left channel onto the right
        one, which is then sent whole. */
    void setStereoMode (StereoMode mode);

    /** The parameter ID of a mode ("dual_mono_button", "stereo_button", "mid_side_button"). */
    static juce::String stereoModeId (StereoMode mode);

    /** Sync on: the unit's own changes are followed, starting from its whole state (fetched now
        if a unit is open, or at its open). Off: the unit's reports are ignored. */
    void setSync (bool on);
    bool isSyncOn() const noexcept;

    /** As setSync, without fetching the unit's state: for a caller that has just fetched it
        (kx7ctl's watch). */
    void followReports (bool on);

    /** A user's move of one control from a face with no attachment (the network remote): the
        parameter id set to value, in its own unit (dB, Hz, 0/1), as one whole gesture a host
        hears, which the bridge sends as the desktop's knob is sent. A stereo mode is chosen
        with setStereoMode instead. False, and nothing set, for an unknown id or a mode. */
    bool setAsGesture (const juce::String& id, float value);

    /** Sets parameters to the values given (each in its own unit: dB, Hz, 0/1) and sends them to
        the open unit in that order, paced, as a whole channel is sent (kx7ctl). A stereo mode
        switched on turns the other two off in the tree; only the values given are sent. */
    void setAndSend (const std::vector<std::pair<juce::String, float>>& values);

    /** How the values sent since the last call fared once written, or once timeoutMs passed. */
    struct Written
    {
        bool inTime = true;         // everything was written (or the unit was let go) in time
        bool unitOpen = true;       // the unit is still open
        juce::StringArray notTaken; // the parameter IDs whose write the unit did not take
    };

    /** Waits until what was sent (setAndSend, sendChannel, loadChannel) is on the wire and its
        last hold has passed; kx7ctl's. Says which of the values sent since the last call the
        unit did not take. */
    Written waitUntilWritten (int timeoutMs);

    /** Sends a raw step to one of the unit's engineering indices (no parameter: the advanced
        settings' buttons and knobs), in order with what else is queued. */
    void sendEngineeringValue (int index, int rawStep);

    //==============================================================================
    // Choosing the unit.

    /** From now on the link is kept on the chosen unit. With passes of its own (the program), a
        thread of the directory's looks for units every two seconds and the link runs at once;
        without (a plug-in instance), the passes are the caller's (pass). */
    enum class Passes
    {
        ownThread,
        caller
    };

    void startFollowing (Passes passes);

    /** Ends following; the unit stays open until the session goes, writing what is on its way. */
    void stopFollowing();

    /** One pass on a listing made elsewhere on this session's bus (the plug-ins' hub lists once
        for all its instances). */
    void pass (const std::vector<DeviceEntry>& attached);

    /** The units attached now, as the HID library lists them, kept for opening by serial
        number. Any thread but the link's; a unit that has stopped answering can make it slow. */
    std::vector<DeviceEntry> listAttachedUnits();

    /** The units the last listing found. */
    std::vector<DeviceEntry> lastListedUnits() const;

    /** The bus this session finds units on: sessions on one bus can share a listing. */
    const HidBackend& getBus() const noexcept;

    /** The units listed now, as a window that is being shown lists them: the program's window
        chooses the one attached unit here when nothing is chosen yet ("choose when shown"). */
    DeviceManager::Listing chooseWhenShown();

    /** The user's choice of unit, by serial number, or none (empty): the link takes it at once,
        dropping what was on its way to the unit before. */
    void chooseUnit (const juce::String& serial);

    /** The unit chosen (by the user, a session, or by itself); empty for none. */
    juce::String chosenUnit() const;

    /** The unit a restored session names; empty for a session that had none. No device work. */
    void restoreChosenUnit (const juce::String& serial);

    /** For one command (kx7ctl): opens the unit with this serial number (the link starts if it
        has not) and waits until it is open or could not be opened; closes it and waits. */
    bool openUnitNow (const juce::String& serial);
    void closeUnitNow();
    bool isUnitOpen() const noexcept;

    /** Why the last open failed, as the system says; empty after an open that worked. */
    juce::String openError() const;

    /** For one command: asks the open unit for its whole state, waits up to deadlineMs for the
        answer and brings it into the tree as a change from the unit. The answer has no steps if
        the unit did not give it. */
    HidControlThread::StateAnswer fetchUnitStateNow (int deadlineMs);

    //==============================================================================
    /** Where the chosen unit stands, as one value and the text a face shows for it. */
    struct UnitStatus
    {
        enum class State
        {
            noUnit,        // none chosen
            open,          // open, taking what is sent
            opening,       // attached, being opened
            offline,       // not attached; a recall waits for it if recallWaits
            heldElsewhere, // another program, instance or user holds it
            cannotOpen,    // attached but the system refuses it for another reason
            noLibrary      // the HID library itself is missing or unusable
        };

        State state = State::noUnit;
        juce::String serial;
        bool recallWaits = false;
        juce::String text; // what the user is told: "No unit", "Offline, will recall", the reason...
    };

    UnitStatus unitStatus() const;

    /** The name a face shows for a state ("open", "offline", "held elsewhere", ...). */
    static juce::String stateName (UnitStatus::State state);

    /** The text for a chosen unit's state (pure: tests and faces without a session). */
    static UnitStatus describeStatus (const juce::String& serial, bool attached, bool open, const juce::String& whyNotOpen, bool recallWaits);

    //==============================================================================
    // The session's parts, for tests and the model's own use. A face calls the operations above.
    HidControlThread& getLink() noexcept { return bridge.getLink(); }
    ParameterBridge& getBridge() noexcept { return bridge; }
    DeviceManager& getDirectory() noexcept { return directory; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Loads a session into the parameters with load (which says whether it loaded) and makes
        them the state the unit is to be given: sent once the chosen unit is open, as one paced
        whole-unit send. Loads in quick succession send once. Any thread; no device work on it. */
    bool restore (const std::function<bool()>& load);

    /** Waits up to timeoutMs for the links that sessions let go (their units stopped answering)
        to end their calls; true once none is left. For a program about to end: a plug-in never
        waits for them. */
    static bool waitForLinksLetGo (int timeoutMs) { return HidControlThread::waitForLinksLetGo (timeoutMs); }

    /** Loads closer together than this are one recall. */
    static constexpr int recallSettleMs = 30;

private:
    UnitSession (juce::AudioProcessor& owner, HidBackend& backend, DeviceManager::ChoosingByItself choosing, bool follows);

    void unitsListed (const DeviceManager::Listing& listing) override;
    juce::String unitNamed() override;
    void unitStateFetched (bool answered, const juce::String& serial) override;

    // The tree first: the bridge, and its link, refer to it for their whole life.
    juce::AudioProcessorValueTreeState parameters;

    // Before the bridge and the directory, so that they go first: each waits, as it goes, for a
    // callback of its own under way (a host may delete the session on a thread of its own while
    // the message thread tells the listeners of a fetch), and that callback reaches these.
    juce::ListenerList<Listener> listeners;

    // The last listing the directory posted (message thread), for the status's "attached".
    DeviceManager::Listing lastListing;

    // The parameters sent since the last waitUntilWritten (message thread).
    juce::Array<int> indicesSent;

    ParameterBridge bridge;
    DeviceManager directory;

    // The recall's settling, on the message thread; the last load's callback sends.
    std::atomic<juce::uint32> loads { 0 };
    CallbackGuard callbacks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitSession)
};
} // namespace kx7
