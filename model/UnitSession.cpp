#include "UnitSession.h"

#include "ParameterCatalogue.h"
#include "StateBlock.h"
#include "StateSync.h"
#include "DeviceIndexMap.h"
#include "ChannelParameters.h"

#include "device/UnitLock.h"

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
      bridge (parameters, backend, this),
      directory (bridge.getLink(), choosing, this)
{
    if (follows)
        bridge.recallOrFetchAtEachOpen();
}

// A restored session names its unit in the directory; its recall goes to that unit only.
juce::String UnitSession::unitNamed()
{
    return directory.getChoice();
}

void UnitSession::unitStateFetched (bool answered, const juce::String& serial)
{
    listeners.call ([&] (Listener& l)
                    { l.unitStateFetched (answered, serial); });
}

void UnitSession::unitsListed (const DeviceManager::Listing& listing)
{
    // A pass's listing posted before the one a window was shown with is older news.
    if (listing.number >= lastListing.number)
        lastListing = listing;

    listeners.call ([&] (Listener& l)
                    { l.unitsListed (listing); });
}

UnitSession::~UnitSession()
{
    // No pass turns the link any more; what is queued is written before the unit is closed.
    directory.stopFollowing();

    // A recall still settling goes now, with the rest of what is queued; one whose unit is not
    // open has nowhere to go, and the journal says so.
    if (! bridge.sendPendingRecall())
        bridge.dropPendingRecall();

    if (! bridge.getLink().stopWithin (HidControlThread::finishBoundMs))
        HidControlThread::keepUntilEnded (bridge.shareLink());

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

//==============================================================================
namespace kx7
{
void UnitSession::loadChannel (const juce::String& channel, const std::function<void()>& load)
{
    // Up to 17 parameters move during a load; each would go to the unit on its own and unpaced.
    bridge.changeWithoutSending (load);
    sendChannel (channel);
}

void UnitSession::sendChannel (const juce::String& channel)
{
    bridge.sendChannel (channel);

    for (const auto& stem : channelStemsInDeviceOrder())
        indicesSent.addIfNotAlreadyThere (indexForParameterId (channelParameterId (stem, channel)));
}

void UnitSession::changeWithoutSending (const std::function<void()>& change)
{
    bridge.changeWithoutSending (change);
}

juce::String UnitSession::stereoModeId (StereoMode mode)
{
    switch (mode)
    {
        case StereoMode::dualMono:
            return "dual_mono_button";
        case StereoMode::stereo:
            return "stereo_button";
        case StereoMode::midSide:
            break;
    }

    return "mid_side_button";
}

namespace
{
    void moveAsOneGesture (juce::RangedAudioParameter& parameter, float value)
    {
        const auto normalised = parameter.convertTo0to1 (value);

        if (parameter.getValue() == normalised)
            return;

        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalised);
        parameter.endChangeGesture();
    }
} // namespace

void UnitSession::setStereoMode (StereoMode mode)
{
    // The other two go off first: a mode turned off that leaves one on tells the unit that one,
    // so turning the new one on last sends it once.
    for (auto other : { StereoMode::dualMono, StereoMode::stereo, StereoMode::midSide })
        if (other != mode)
            if (auto* parameter = parameters.getParameter (stereoModeId (other)))
                moveAsOneGesture (*parameter, 0.0f);

    if (auto* parameter = parameters.getParameter (stereoModeId (mode)))
        moveAsOneGesture (*parameter, 1.0f);

    // Linking the channels starts from the left one: the right one takes its values and is sent.
    if (mode == StereoMode::stereo)
        loadChannel (rightChannel, [this]
                     { copyLeftToRight (parameters); });
}

void UnitSession::setSync (bool on)
{
    auto& link = bridge.getLink();
    followReports (on);

    // Following the unit's own knobs starts with its whole state; a unit still being opened is
    // asked once it is open, as every unit is.
    if (on && link.isOpen())
        bridge.fetchUnitState();
}

void UnitSession::followReports (bool on)
{
    bridge.getLink().setReadEnabled (on);
}

bool UnitSession::isSyncOn() const noexcept
{
    return bridge.getLink().isReadEnabled();
}

bool UnitSession::setAsGesture (const juce::String& id, float value)
{
    const auto index = indexForParameterId (id);
    auto* parameter = parameters.getParameter (id);

    if (index < 0 || parameter == nullptr || isStereoModeIndex (index))
        return false;

    moveAsOneGesture (*parameter, value);
    return true;
}

void UnitSession::setAndSend (const std::vector<std::pair<juce::String, float>>& values)
{
    juce::Array<int> indices;

    bridge.changeWithoutSending ([&]
                                 {
                                     for (const auto& [id, value] : values)
                                     {
                                         const auto index = indexForParameterId (id);
                                         auto* parameter = parameters.getParameter (id);

                                         if (index < 0 || parameter == nullptr)
                                             continue;

                                         // The unit has one selector: the tree holds one mode too.
                                         if (isStereoModeIndex (index) && value >= 0.5f)
                                             for (const auto other : stereoModeIndices())
                                                 if (other != index)
                                                     if (auto* otherMode = parameters.getParameter (parameterIdForIndex (other)))
                                                         otherMode->setValueNotifyingHost (0.0f);

                                         parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
                                         indices.add (index);
                                     } });

    bridge.sendParameters (indices);

    for (const auto index : indices)
        indicesSent.addIfNotAlreadyThere (index);
}

UnitSession::Written UnitSession::waitUntilWritten (int timeoutMs)
{
    auto& link = bridge.getLink();
    Written written;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    // Every message is written and then held; the queue empties when the last one has been
    // written, and its hold must pass before another program may talk to the unit.
    while (link.getQueueSize() > 0)
    {
        // A unit that fails call after call is let go, and what is still queued waits for it to
        // be opened again, which a single command never does.
        if (! link.isOpen())
            break;

        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            written.inTime = false;
            break;
        }

        juce::Thread::sleep (1);
    }

    if (written.inTime)
        juce::Thread::sleep (wire::pacedHoldMs + 1);

    // A value whose write the unit did not take is still pending in the link: it did not arrive.
    for (const auto index : indicesSent)
        if (link.stepPending (index))
            written.notTaken.add (parameterIdForIndex (index));

    indicesSent.clear();
    written.unitOpen = link.isOpen();
    return written;
}

void UnitSession::sendEngineeringValue (int index, int rawStep)
{
    // A parameter's index goes through its parameter, never around it.
    if (index >= 0 && index < wire::numParameters)
        return;

    bridge.getLink().send (index, rawStep);
}

//==============================================================================
void UnitSession::startFollowing (Passes passes)
{
    if (passes == Passes::ownThread)
        bridge.getLink().start();

    directory.startFollowing();

    if (passes == Passes::ownThread && ! directory.isThreadRunning())
        directory.startThread();
}

void UnitSession::stopFollowing()
{
    directory.stopFollowing();
}

void UnitSession::pass (const std::vector<DeviceEntry>& attached)
{
    directory.scan (&attached);
}

std::vector<DeviceEntry> UnitSession::listAttachedUnits()
{
    return bridge.getLink().refreshDeviceList();
}

std::vector<DeviceEntry> UnitSession::lastListedUnits() const
{
    return bridge.getLink().getDeviceList();
}

const HidBackend& UnitSession::getBus() const noexcept
{
    return bridge.getLink().getBus();
}

DeviceManager::Listing UnitSession::chooseWhenShown()
{
    auto listing = directory.listNow();

    if (listing.number >= lastListing.number)
        lastListing = listing;

    return listing;
}

void UnitSession::chooseUnit (const juce::String& serial)
{
    directory.choose (serial);
}

juce::String UnitSession::chosenUnit() const
{
    return directory.getChoice();
}

void UnitSession::restoreChosenUnit (const juce::String& serial)
{
    directory.restoreChoice (serial);
}

bool UnitSession::openUnitNow (const juce::String& serial)
{
    bridge.getLink().start();
    return bridge.getLink().openUnit (serial);
}

void UnitSession::closeUnitNow()
{
    bridge.getLink().closeUnitAndWait();
}

bool UnitSession::isUnitOpen() const noexcept
{
    return bridge.getLink().isOpen();
}

juce::String UnitSession::openError() const
{
    return bridge.getLink().getOpenError();
}

HidControlThread::StateAnswer UnitSession::fetchUnitStateNow (int deadlineMs)
{
    // The read thread hands the answer over once the unit has sent its full state (change
    // reports read meanwhile are taken in first).
    auto answer = std::make_shared<HidControlThread::StateAnswer>();
    auto answered = std::make_shared<juce::WaitableEvent>();
    bridge.getLink().requestState ([answer, answered] (const HidControlThread::StateAnswer& state)
                                   {
                                       *answer = state;
                                       answered->signal(); },
                                   deadlineMs);

    if (! answered->wait (deadlineMs + 1000))
        return {};

    if (answer->steps.size() == (size_t) wire::numParameters)
        bridge.applyUnitState (*answer);

    return *answer;
}

//==============================================================================
UnitSession::UnitStatus UnitSession::describeStatus (const juce::String& serial, bool attached, bool open,
                                                     const juce::String& whyNotOpen, bool recallWaits)
{
    using State = UnitStatus::State;
    UnitStatus status;
    status.serial = serial;
    status.recallWaits = recallWaits;

    const auto held = juce::StringArray { UnitLock::describe (UnitLock::Outcome::heldByAnotherInstance),
                                          UnitLock::describe (UnitLock::Outcome::heldByAnotherProgram),
                                          UnitLock::describe (UnitLock::Outcome::unusable) };

    if (serial.isEmpty())
        status = { State::noUnit, serial, recallWaits, "No unit" };
    else if (open)
        status = { State::open, serial, recallWaits, "Open" };
    else if (! attached)
        status = { State::offline, serial, recallWaits, recallWaits ? "Offline, will recall" : "Offline" };
    else if (whyNotOpen.isEmpty())
        status = { State::opening, serial, recallWaits, "Opening..." };
    else
        status = { held.contains (whyNotOpen) ? State::heldElsewhere : State::cannotOpen, serial, recallWaits, whyNotOpen };

    return status;
}

UnitSession::UnitStatus UnitSession::unitStatus() const
{
    auto& link = bridge.getLink();

    // Without its HID library the session can list no unit at all: that is the news, not "No unit".
    if (const auto problem = link.getBus().libraryProblem(); problem.isNotEmpty())
        return { UnitStatus::State::noLibrary, directory.getChoice(), bridge.isRecallPending(), problem };

    const auto serial = directory.getChoice();
    bool attached = false;

    for (const auto& unit : lastListing.units)
        if (unit.serial == serial)
            attached = unit.attached;

    const bool open = link.getChosenSerial() == serial && link.isOpen();
    return describeStatus (serial, attached, open, directory.whyNotOpen(), bridge.isRecallPending());
}

juce::String UnitSession::stateName (UnitStatus::State state)
{
    switch (state)
    {
        case UnitStatus::State::noUnit:
            return "no unit";
        case UnitStatus::State::open:
            return "open";
        case UnitStatus::State::opening:
            return "opening";
        case UnitStatus::State::offline:
            return "offline";
        case UnitStatus::State::heldElsewhere:
            return "held elsewhere";
        case UnitStatus::State::cannotOpen:
            return "cannot open";
        case UnitStatus::State::noLibrary:
            break;
    }

    return "no HID library";
}
} // namespace kx7
