#include "ParameterBridge.h"

#include "ChannelParameters.h"
#include "DeviceIndexMap.h"

#include "device/WireJournal.h"

namespace kx7
{
namespace
{
    // Per thread, so a host's audio thread setting a parameter while the message thread applies
    // the unit's state is never taken for the unit.
    thread_local int unitChangeDepth = 0;
    thread_local int withoutSendingDepth = 0;

    struct Depth
    {
        explicit Depth (int& d) : depth (d) { ++depth; }
        ~Depth() { --depth; }
        int& depth;
    };
} // namespace

/** Listens to one parameter; knows its index and range, so a change needs no lookup. */
struct ParameterBridge::Slot final : juce::AudioProcessorValueTreeState::Listener
{
    Slot (ParameterBridge& b, const ParameterInfo& row, juce::RangedAudioParameter& p)
        : bridge (b),
          index (row.deviceIndex),
          id (row.id),
          parameter (p),
          rangeStart (p.getNormalisableRange().start),
          rangeEnd (p.getNormalisableRange().end),
          isStereoMode (row.group == ParameterGroup::stereoMode),
          isChannels (row.group == ParameterGroup::left || row.group == ParameterGroup::right)
    {
    }

    void parameterChanged (const juce::String&, float newValue) override
    {
        if (unitChangeDepth > 0 || withoutSendingDepth > 0)
            return;

        const auto rawStep = valueToStepAtIndex (index, newValue, rangeStart, rangeEnd);

        // The unit has one stereo-mode selector: the mode that turns on says it all, and the one
        // turned off beside it is not sent. A mode turned off that leaves one other on (a host
        // automating the three on their own) tells the unit that one, which it may have left.
        if (isStereoMode && rawStep == 0)
        {
            bridge.sendTheOneModeLeftOn();
            return;
        }

        // The link reads the parameter again when it writes, so the unit gets its latest value.
        bridge.link.markChanged (index);
    }

    int step() const
    {
        return valueToStepAtIndex (index, parameter.convertFrom0to1 (parameter.getValue()), rangeStart, rangeEnd);
    }

    ParameterBridge& bridge;
    const int index;
    const juce::String id;
    juce::RangedAudioParameter& parameter;
    const float rangeStart, rangeEnd;
    const bool isStereoMode;
    const bool isChannels; // a control of the left or the right channel
};

ParameterBridge::ParameterBridge (juce::AudioProcessorValueTreeState& state, HidBackend& backend, Session* servedSession)
    : tree (state),
      session (servedSession),
      linkHolder (std::make_shared<HidControlThread> (backend, this)),
      link (*linkHolder)
{
    slots.resize ((size_t) wire::numParameters);

    for (const auto& row : catalogue())
    {
        if (auto* parameter = tree.getParameter (row.id))
        {
            auto slot = std::make_unique<Slot> (*this, row, *parameter);
            tree.addParameterListener (row.id, slot.get());
            slots[(size_t) row.deviceIndex] = std::move (slot);
        }
    }
}

// What the link writes for a parameter is what the parameter holds when it is written.
int ParameterBridge::stepNow (int index)
{
    return currentStep (index);
}

// The link calls these on its own threads; the tree is changed on the message thread, in the
// order the unit reported, and never once this bridge is going (its guard is closed first).
// A report read before a restore is older than the session: it is not applied after it.
void ParameterBridge::unitChanged (int index, int rawStep)
{
    const auto restoresWhenRead = restores.load();
    callbacks.callAsync ([this, index, rawStep, restoresWhenRead]
                         {
                             const std::lock_guard<std::mutex> sl (restoreLock);

                             if (! sessionWinsOver (restoresWhenRead))
                                 applyUnitChange (index, rawStep); });
}

void ParameterBridge::unitOpened (const juce::String& serial)
{
    if (followsOpens.load())
        callbacks.callAsync ([this, serial]
                             { takeOpenedUnit (serial); });
}

void ParameterBridge::recallOrFetchAtEachOpen()
{
    followsOpens = true;
}

void ParameterBridge::takeOpenedUnit (const juce::String& serial)
{
    const std::lock_guard<std::mutex> sl (restoreLock);

    // A session's state waiting for the unit wins over the unit's own; otherwise the unit's
    // state is taken. A unit the session does not name (one still open from before the session
    // chose another) gets neither: the screen shows the session, which waits for its own unit.
    if (! recallPending.load())
    {
        fetchUnitState();
    }
    else if (mayRecallTo (serial))
    {
        recallPending = false;
        sendWholeUnit();
    }
}

bool ParameterBridge::sessionWinsOver (juce::uint32 restoresThen) const noexcept
{
    // A restore since then, or one whose recall is still to go.
    return restoresThen != restores.load() || recallPending.load();
}

bool ParameterBridge::mayRecallTo (const juce::String& openSerial) const
{
    const auto named = session != nullptr ? session->unitNamed() : juce::String();
    return named.isEmpty() || named == openSerial;
}

ParameterBridge::~ParameterBridge()
{
    callbacks.close();

    for (auto& slot : slots)
        if (slot != nullptr)
            tree.removeParameterListener (slot->id, slot.get());
}

bool ParameterBridge::isApplyingUnitChange() noexcept
{
    return unitChangeDepth > 0;
}

void ParameterBridge::changeWithoutSending (const std::function<void()>& change)
{
    const Depth depth (withoutSendingDepth);
    change();
}

void ParameterBridge::sendChannel (const juce::String& channelName)
{
    for (const auto& stem : channelStemsInDeviceOrder())
    {
        const auto index = indexForParameterId (channelParameterId (stem, channelName));

        if (index >= 0 && slots[(size_t) index] != nullptr)
            link.enqueueChanged (index);
    }
}

void ParameterBridge::sendParameters (const juce::Array<int>& indices)
{
    for (const auto index : indices)
        if (index >= 0 && index < (int) slots.size() && slots[(size_t) index] != nullptr)
            link.enqueueChanged (index);
}

void ParameterBridge::sendWholeUnit()
{
    // The mode first: a unit still linking its channels would otherwise copy the left channel
    // over the right one sent after it. Then whatever else belongs to the unit as a whole (its
    // group in the catalogue says so), then both channels.
    for (const auto& slot : slots)
        if (slot != nullptr && slot->isStereoMode && slot->step() != 0)
            link.enqueueChanged (slot->index);

    for (const auto& slot : slots)
        if (slot != nullptr && ! slot->isStereoMode && ! slot->isChannels)
            link.enqueueChanged (slot->index);

    sendChannel (leftChannel);
    sendChannel (rightChannel);
}

bool ParameterBridge::restore (const std::function<bool()>& load)
{
    const std::lock_guard<std::mutex> sl (restoreLock);

    // Before the first value lands: an answer applied from here on would undo the session.
    ++restores;

    bool loaded = false;
    changeWithoutSending ([&]
                          { loaded = load(); });

    if (loaded)
        recallPending = true;

    return loaded;
}

bool ParameterBridge::sendPendingRecall()
{
    const std::lock_guard<std::mutex> sl (restoreLock);

    // The link's choice is the unit its queue is for: until the session's unit is chosen there,
    // the recall waits for that unit's open.
    if (! link.isOpen() || ! mayRecallTo (link.getChosenSerial()) || ! recallPending.exchange (false))
        return false;

    sendWholeUnit();
    return true;
}

void ParameterBridge::sendTheOneModeLeftOn() noexcept
{
    int modeOn = -1;

    // The slots' own column, not the catalogue's list: this runs on any thread, a host's audio
    // thread included, and allocates nothing.
    for (const auto& slot : slots)
    {
        if (slot == nullptr || ! slot->isStereoMode || slot->step() == 0)
            continue;

        if (modeOn >= 0)
            return; // more than one on: nothing new to tell

        modeOn = slot->index;
    }

    if (modeOn >= 0)
        link.markChanged (modeOn);
}

void ParameterBridge::dropPendingRecall()
{
    const std::lock_guard<std::mutex> sl (restoreLock);

    if (! recallPending.exchange (false) || ! journal::isEnabled())
        return;

    for (int index = 0; index < wire::numParameters; ++index)
        journal::record ("dropped " + juce::String (index) + " " + juce::String (currentStep (index)) + " recall");
}

int ParameterBridge::currentStep (int index) const
{
    if (index < 0 || index >= (int) slots.size() || slots[(size_t) index] == nullptr)
        return 0;

    return slots[(size_t) index]->step();
}

//==============================================================================
void ParameterBridge::fetchUnitState()
{
    const auto restoresWhenAsked = restores.load();

    link.requestState ([this, post = callbacks.poster(), restoresWhenAsked] (const HidControlThread::StateAnswer& answer)
                       { post.callAsync ([this, answer, restoresWhenAsked]
                                         { takeUnitState (answer, restoresWhenAsked); }); });
}

void ParameterBridge::takeUnitState (const HidControlThread::StateAnswer& answer, juce::uint32 restoresWhenAsked)
{
    {
        const std::lock_guard<std::mutex> sl (restoreLock);

        if (sessionWinsOver (restoresWhenAsked))
        {
            // A load that failed leaves the screen to be given the unit's state anew.
            if (! recallPending.load() && link.isOpen())
            {
                fetchUnitState();
                return;
            }
        }
        else
        {
            applyUnitState (answer);
        }
    }

    if (session != nullptr)
        session->unitStateFetched (answer.steps.size() == (size_t) wire::numParameters, answer.serial);
}

namespace
{
    // The stereo modes are one selector on the unit, and one radio group on screen: the user's
    // choice of any of them is a choice of them all.
    template <typename Test>
    bool userHasNewer (int index, Test&& test)
    {
        if (! isStereoModeIndex (index))
            return test (index);

        for (const auto mode : stereoModeIndices())
            if (test (mode))
                return true;

        return false;
    }
} // namespace

void ParameterBridge::applyUnitChange (int index, int rawStep)
{
    // An index that is no parameter carries nothing for the screen.
    if (parameterAtIndex (index) == nullptr)
        return;

    // The user's own newer value is on its way to the unit, and the screen shows it.
    if (userHasNewer (index, [this] (int i)
                      { return link.stepPending (i); }))
        return;

    if (! isStereoModeIndex (index))
    {
        setFromUnit (index, rawStep);
        return;
    }

    // The unit reports the mode it turns on; a mode reported off says nothing of which one is on
    // now, so the screen keeps its one mode until the report of the next.
    if (rawStep > 0 && rawStep <= lastStep)
        setStereoModeFromUnit (index);
}

void ParameterBridge::applyUnitState (const HidControlThread::StateAnswer& answer)
{
    if (answer.steps.size() != (size_t) wire::numParameters)
        return;

    for (int index = 0; index < wire::numParameters; ++index)
        if (! isStereoModeIndex (index) && ! link.setSince (index, answer))
            setFromUnit (index, answer.steps[(size_t) index]);

    const auto& modes = stereoModeIndices();

    if (userHasNewer (modes.front(), [this, &answer] (int i)
                      { return link.setSince (i, answer); }))
        return;

    // One mode, whatever the unit says: the first one on, in the selector's order (dual mono,
    // stereo, mid/side); with none on, dual mono, as a unit starts.
    // A step past the last one is no step: the modes stay as they are, as any control does.
    auto mode = -1;

    for (auto m = modes.rbegin(); m != modes.rend(); ++m)
    {
        const auto step = answer.steps[(size_t) *m];

        if (step > lastStep)
            return;

        if (step != 0)
            mode = *m;
    }

    setStereoModeFromUnit (mode < 0 ? modes.front() : mode);
}

void ParameterBridge::setStereoModeFromUnit (int modeIndex)
{
    // The mode that turns on first, so that the radio group never shows none.
    setFromUnit (modeIndex, lastStep);

    for (const auto index : stereoModeIndices())
        if (index != modeIndex)
            setFromUnit (index, 0);
}

void ParameterBridge::setFromUnit (int index, int rawStep)
{
    if (index < 0 || index >= (int) slots.size() || slots[(size_t) index] == nullptr || rawStep < 0 || rawStep > lastStep)
        return;

    auto& slot = *slots[(size_t) index];
    const auto value = stepToValue (0.0f, (float) lastStep, slot.rangeStart, slot.rangeEnd, (float) rawStep, index);
    const auto normalised = slot.parameter.convertTo0to1 (value);

    if (slot.parameter.getValue() == normalised)
        return;

    // A host records the unit's own knob as a gesture, like a knob turned on screen.
    const Depth depth (unitChangeDepth);
    slot.parameter.beginChangeGesture();
    slot.parameter.setValueNotifyingHost (normalised);
    slot.parameter.endChangeGesture();
}
} // namespace kx7
