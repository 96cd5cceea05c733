#pragma once

#include "device/CallbackGuard.h"
#include "device/HidControlThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kx7
{
/**
    The one path from the parameter tree to the unit, and back.

    It listens to the 37 parameters and turns each change into a device index and raw step for
    the link, whoever made it: a control on screen through its attachment, a preset, kx7ctl, or
    a plug-in host's automation on its audio thread. That part takes no lock and allocates
    nothing, so any thread may set a parameter.

    Changes from the unit (its change reports, and its full state) are applied under a mark, on
    the message thread; a change made under the mark is never sent back. Whole channels (preset
    loads, the stereo copy) are sent from the parameters' values, 17 paced messages in the
    unit's order.
*/
class ParameterBridge final : public HidControlThread::Client
{
public:
    /** What the bridge asks of the session it serves, and tells it; on the message thread. */
    class Session
    {
    public:
        virtual ~Session() = default;

        /** The unit the session names, asked before a recall is sent: a recall goes only to that
            unit, never to one still open from before. Empty for whichever unit is chosen. */
        virtual juce::String unitNamed() { return {}; }

        /** A fetch of the unit's state has ended: answered or not, and the unit asked. */
        virtual void unitStateFetched (bool /*answered*/, const juce::String& /*serial*/) {}
    };

    /** A bridge for session (if any) with a link of its own on backend, whose client it is: the
        link reads the parameters through the bridge when it writes. The link is not started
        here; whoever owns the bridge stops the link before the bridge goes (or lets it go, see
        shareLink). */
    ParameterBridge (juce::AudioProcessorValueTreeState& tree, HidBackend& backend, Session* session = nullptr);
    ~ParameterBridge() override;

    //==============================================================================
    /** Runs change with this thread's parameter changes kept from the unit, for a change that a
        whole-channel send follows (a preset load, the stereo copy). */
    void changeWithoutSending (const std::function<void()>& change);

    /** Sends the 17 values of a channel ("left" or "right") from its parameters, in the unit's
        order, paced as the unit takes them. */
    void sendChannel (const juce::String& channelName);

    /** Sends these parameters (device indices) from their values, in this order, paced as a
        whole channel is sent. */
    void sendParameters (const juce::Array<int>& indices);

    /** Sends the whole unit from the parameters: the stereo mode that is on, then both
        channels, paced (the whole-unit send of a recall). */
    void sendWholeUnit();

    //==============================================================================
    /** Loads a session into the parameters with load (which says whether it loaded) and, if it
        did, makes their values the state the unit is to be given: the next open sends them
        whole instead of taking the unit's state. Every answer of the unit asked for before is
        stale from here on and is not applied, so the unit's state never overwrites the session.
        Any thread; no device work. Returns what load returned. */
    bool restore (const std::function<bool()>& load);

    bool isRecallPending() const noexcept { return recallPending.load(); }

    /** Sends a pending recall now if the unit the session names is open (message thread); true
        if it did. */
    bool sendPendingRecall();

    /** A pending recall that will never be sent (its session goes with none of its units open)
        is recorded in the wire journal as dropped, index by index, and is no longer pending. */
    void dropPendingRecall();

    /** True while this thread applies a change that came from the unit. */
    static bool isApplyingUnitChange() noexcept;

    //==============================================================================
    /** From now on each unit opened gets the pending recall, or else is asked for its state.
        Before the link starts. */
    void recallOrFetchAtEachOpen();

    /** Asks the unit for its full state and applies it as a change from the unit: nothing is
        sent back, and a parameter the user changed after the unit was asked keeps the user's
        value. */
    void fetchUnitState();

    /** Applies one change report from the unit (message thread). A report for an index whose
        newer value from the user is still on its way is not applied: the user's value wins. */
    void applyUnitChange (int index, int rawStep);

    /** Applies the unit's full state (message thread); anything but 37 steps changes nothing. */
    void applyUnitState (const HidControlThread::StateAnswer& answer);

    /** The raw step a parameter's current value is sent as. */
    int currentStep (int index) const;

    HidControlThread& getLink() noexcept { return link; }
    const HidControlThread& getLink() const noexcept { return link; }

    /** The link, shared: one whose unit has stopped answering is let go to end by itself, and
        outlives the bridge (it calls the bridge no more once let go). */
    std::shared_ptr<HidControlThread> shareLink() const { return linkHolder; }

private:
    struct Slot;

    // What the link asks and tells, on its own threads.
    int stepNow (int index) override;
    void unitChanged (int index, int rawStep) override;
    void unitOpened (const juce::String& serial) override;

    void setFromUnit (int index, int rawStep);
    void sendTheOneModeLeftOn() noexcept;
    void setStereoModeFromUnit (int modeIndex);
    void takeUnitState (const HidControlThread::StateAnswer& answer, juce::uint32 restoresWhenAsked);
    bool mayRecallTo (const juce::String& openSerial) const;
    bool sessionWinsOver (juce::uint32 restoresThen) const noexcept; // with restoreLock held
    void takeOpenedUnit (const juce::String& serial);

    juce::AudioProcessorValueTreeState& tree;
    Session* const session;
    const std::shared_ptr<HidControlThread> linkHolder;
    HidControlThread& link;
    std::vector<std::unique_ptr<Slot>> slots; // by device index
    std::atomic<bool> recallPending { false };
    std::atomic<bool> followsOpens { false };
    std::atomic<juce::uint32> restores { 0 }; // moves on with every restore, before its values land

    // Held for the whole of a restore (which a host may make on any thread) and by whatever the
    // message thread takes from the unit, so that a restore is one step as it sees it: no report
    // or answer lands between its count moving on and its recall being pending.
    std::mutex restoreLock;

    // Last, so that it closes first: the link's reports reach the tree through it.
    CallbackGuard callbacks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterBridge)
};
} // namespace kx7
