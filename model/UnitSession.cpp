#include "UnitSession.h"

#include "ParameterCatalogue.h"
#include "StateBlock.h"

namespace kx7
{
UnitSession::UnitSession (juce::AudioProcessor& owner, HidBackend& backend, DeviceManager::ChoosingByItself choosing)
    : UnitSession (owner, backend, choosing, true)
{
}

UnitSession::UnitSession (juce::AudioProcessor& owner, HidBackend& backend)
    : UnitSession (owner, backend, DeviceManager::ChoosingByItself::asTheWindowOpens, false)
{
}

UnitSession::UnitSession (juce::AudioProcessor& owner, HidBackend& backend, DeviceManager::ChoosingByItself choosing, bool follows)
    : parameters (owner, nullptr, juce::Identifier (stateType), createParameterLayout()),
      link (std::make_shared<HidControlThread> (backend)),
      directory (*link, choosing)
{
    if (follows)
        bridge.recallOrFetchAtEachOpen();

    // A restored session names its unit in the directory; its recall goes to that unit only.
    bridge.unitNamed = [this]
    { return directory.getChoice(); };

    bridge.onUnitStateFetched = [this] (bool answered, const juce::String& serial)
    { listeners.call ([&] (Listener& l)
                      { l.unitStateFetched (answered, serial); }); };

    directory.onListing = [this] (const DeviceManager::Listing& listing)
    { listeners.call ([&] (Listener& l)
                      { l.unitsListed (listing); }); };
}

UnitSession::~UnitSession()
{
    // No pass turns the link any more; what is queued is written before the unit is closed.
    directory.stopFollowing();

    // A recall still settling goes now, with the rest of what is queued; one whose unit is not
    // open has nowhere to go, and the journal says so.
    if (! bridge.sendPendingRecall())
        bridge.dropPendingRecall();

    if (! link->stopWithin (HidControlThread::finishBoundMs))
        HidControlThread::keepUntilEnded (link);

    // The threads have stopped: no callback of this session is posted any more, and none runs
    // from here on. One under way on the message thread is waited for.
    callbacks.close();
}

bool UnitSession::restore (const std::function<bool()>& load)
{
    // The loaded values are not sent one by one as they land: the recall sends them whole.
    if (! bridge.restore (load))
        return false;

    // A load waits a moment for the next one, then the unit, if it is open, gets the last one;
    // a unit not open gets it when it opens (the bridge sends it then).
    const auto number = ++loads;
    callbacks.callAfterDelay (recallSettleMs, [this, number]
                              {
                                  if (number == loads.load())
                                      bridge.sendPendingRecall(); });
    return true;
}
} // namespace kx7
