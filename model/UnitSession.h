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
class UnitSession final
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

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    HidControlThread& getLink() noexcept { return *link; }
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

    // The tree first: the link and the bridge refer to it for their whole life. The link is
    // shared so that, let go while its unit has stopped answering, it can end by itself.
    juce::AudioProcessorValueTreeState parameters;
    std::shared_ptr<HidControlThread> link;
    ParameterBridge bridge { parameters, *link };
    DeviceManager directory;
    juce::ListenerList<Listener> listeners;

    // The recall's settling, on the message thread; the last load's callback sends.
    std::atomic<juce::uint32> loads { 0 };
    CallbackGuard callbacks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitSession)
};
} // namespace kx7
