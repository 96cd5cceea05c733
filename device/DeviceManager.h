#pragma once

#include "CallbackGuard.h"
#include "HidControlThread.h"

#include <juce_events/juce_events.h>

#include <functional>

/**
    The directory of units: looks for attached units every two seconds, follows the chosen unit
    as it comes and goes (closed when it is gone, opened again when it is back), and posts the
    list of units to the message thread whenever it changes. While a unit is open it also sends
    the two periodic messages. It knows nothing of how the list is shown.
*/
class DeviceManager final : public juce::Thread
{
public:
    explicit DeviceManager (HidControlThread& link);
    ~DeviceManager() override;

    void run() override;

    /** One detection pass, on the units listed now; or, given a listing made elsewhere on this
        link's bus in the same pass (the plug-ins' hub lists once for all), on that one. */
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

        bool operator== (const Listing& other) const;
        bool operator!= (const Listing& other) const { return ! operator== (other); }
    };

    /** Called on the scanning thread with each pass's listing, before the chosen unit is
        followed: the place to choose a unit from it. */
    std::function<void (const std::vector<DeviceEntry>&)> beforeFollowing;

    /** Where something other than the link decides which unit is chosen (a plug-in's binding),
        it puts its choice, and why that unit is not open, into every listing here. Called on
        the scanning thread, and on the caller's in listNow. */
    std::function<void (Listing&)> amendListing;

    /** Called on the message thread with the listing after a pass that changed it. */
    std::function<void (const Listing&)> onListing;

    /** Lists the units now (the caller's thread), records them as seen and returns the listing. */
    Listing listNow();

    static constexpr int periodMs = 2000;
    static constexpr int firstPeriodicIndex = 38;
    static constexpr int secondPeriodicIndex = 40;

private:
    Listing record (const std::vector<DeviceEntry>& entries);

    HidControlThread& link;
    std::vector<Unit> seen;
    Listing lastPosted;
    bool posted = false;
    std::mutex scanLock;
    kx7::CallbackGuard callbacks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceManager)
};
