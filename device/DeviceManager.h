#pragma once

#include "CallbackGuard.h"
#include "HidControlThread.h"

#include <juce_events/juce_events.h>

#include <functional>

/**
    The directory of units, and the one rule for following a unit: it chooses the one attached
    unit when nothing is chosen (as the face that made it says), keeps the link on the chosen
    unit as it comes and goes (closed when it is gone, opened again when it is back), sends the
    two periodic messages while a unit is open, and posts the list of units to the message thread
    whenever it changes. It knows nothing of how the list is shown.

    Its passes come from its own thread (the program's "Tolvermar Usb Detection Thread", every
    two seconds), or from whoever calls scan (the plug-ins' hub, with one listing for all its
    instances).
*/
class DeviceManager final : public juce::Thread
{
public:
    /** When the directory chooses a unit by itself: the one attached unit, and only while no
        choice has been made. */
    enum class ChoosingByItself
    {
        asTheWindowOpens, // the program: once, in the listing its window opens with (listNow)
        untilChosen       // a plug-in instance: any pass, until the user or a session chooses
    };

    struct Listing;

    /** Whoever shows the units: told on the message thread, after a pass that changed it. */
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void unitsListed (const Listing&) = 0;
    };

    /** A directory that keeps link on the chosen unit and tells client (if any) its listings. */
    explicit DeviceManager (HidControlThread& link,
                            ChoosingByItself choosing = ChoosingByItself::asTheWindowOpens,
                            Client* client = nullptr);
    ~DeviceManager() override;

    /** The program's passes, every periodMs, until the thread is stopped. */
    void run() override;

    /** One pass, on the units listed now; or, given a listing made elsewhere on this link's bus
        in the same pass (the plug-ins' hub lists once for all), on that one. */
    void scan (const std::vector<DeviceEntry>* listed = nullptr);

    /** A unit seen since the directory started, in the order first seen. */
    struct Unit
    {
        juce::String serial;
        juce::String displayName;
        bool attached = false;
    };

    struct Listing
    {
        std::vector<Unit> units;

        /** The chosen unit, whether it is open, and why it could not be opened (if it could not). */
        juce::String chosenSerial;
        bool chosenOpen = false;
        juce::String openError;

        /** Moves on with every listing made, so that one posted by a pass can be told from a
            newer one made meanwhile (a window's listNow); not part of what is compared. */
        juce::uint32 number = 0;

        bool operator== (const Listing& other) const;
        bool operator!= (const Listing& other) const { return ! operator== (other); }
    };

    /** Lists the units now (the caller's thread), records them as seen and returns the listing. */
    Listing listNow();

    //==============================================================================
    /** From now on the link is kept on the chosen unit (its threads start when there is one);
        until then a choice is only kept. */
    void startFollowing();

    /** Leaves the link alone from now on and ends the passes of its own thread. The unit stays
        open: the link's owner stops it, writing what is on its way first. */
    void stopFollowing();

    /** The user's choice: this unit from now on, or none (then nothing is chosen by itself any
        more). The link takes it at once, dropping what was on its way to the unit before. */
    void choose (const juce::String& serial);

    /** The choice a session saved; empty for one that never had a unit, which chooses by itself
        as a new one does. Does no device work: the next pass follows it. */
    void restoreChoice (const juce::String& serial);

    /** The unit chosen, by the user, a session or by itself; empty for none. */
    juce::String getChoice() const;

    /** Whether another link in this process holds the chosen unit's lock, so that this
        directory keeps its link off the unit (and its threads unstarted) until it is let go. */
    bool isHeldByAnotherLink() const noexcept { return heldByAnotherLink.load(); }

    /** Why the chosen unit is not open: held by another link here, or the link's last failed
        open; empty if nothing is known against it. */
    juce::String whyNotOpen() const;

    static constexpr int periodMs = 2000;
    static constexpr int firstPeriodicIndex = 38;
    static constexpr int secondPeriodicIndex = 40;
    static_assert (firstPeriodicIndex >= wire::numParameters, "the periodic messages must not land on a parameter");

private:
    Listing record (const std::vector<DeviceEntry>& entries);
    bool follow (const std::vector<DeviceEntry>& entries, bool shown);         // the choice; true if following
    void chooseByItself (const std::vector<DeviceEntry>& entries, bool shown); // with choiceLock held
    void aim();                                                                // with choiceLock held
    juce::String whyChosenIsNotOpen() const;                                   // with choiceLock held

    HidControlThread& link;
    const ChoosingByItself choosing;
    Client* const client;

    std::vector<Unit> seen;
    juce::uint32 listings = 0; // with scanLock held
    Listing lastPosted;
    bool posted = false;
    std::mutex scanLock;

    mutable std::mutex choiceLock; // taken after scanLock
    juce::String chosen;
    bool choosesByItself = true;
    bool following = false;
    juce::String aimedAt; // the unit this directory last turned the link to
    std::atomic<bool> heldByAnotherLink { false };

    kx7::CallbackGuard callbacks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceManager)
};
