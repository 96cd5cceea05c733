#include "PluginFace.h"

#include "PluginFrontPanel.h"

#include "model/AudioPluginAudioProcessor.h"

namespace kx7
{
PluginFace::~PluginFace()
{
    jassert (joined == nullptr); // the processor stops its face before it goes
}

DeviceManager::ChoosingByItself PluginFace::choosing() const
{
    return DeviceManager::ChoosingByItself::untilChosen;
}

void PluginFace::start (UnitSession& session)
{
    {
        const std::lock_guard<std::mutex> jl (joinLock);

        if (joined != nullptr)
            return;

        joined = &session;
    }

    session.startFollowing (UnitSession::Passes::caller);
    UnitHub::shared().join (*this);
}

void PluginFace::stop (UnitSession& session)
{
    {
        const std::lock_guard<std::mutex> jl (joinLock);

        if (joined == nullptr)
            return;
    }

    // Waits for a pass that follows this instance to end; no pass turns its link after this.
    UnitHub::shared().leave (*this);
    session.stopFollowing();

    const std::lock_guard<std::mutex> jl (joinLock);
    joined = nullptr;
}

juce::String PluginFace::unitToSave (UnitSession& session)
{
    return session.chosenUnit();
}

void PluginFace::restoreUnit (UnitSession& session, const juce::String& serial)
{
    session.restoreChosenUnit (serial);
    UnitHub::shared().wake();
}

juce::AudioProcessorEditor* PluginFace::createEditor (AudioPluginAudioProcessor& processor, UnitSession& session)
{
    return new PluginFrontPanel (processor, session);
}

// Only the hub's thread calls these, while the instance is a member.
const void* PluginFace::bus() const
{
    return &joined->getBus();
}

std::vector<DeviceEntry> PluginFace::listUnits()
{
    return joined->listAttachedUnits();
}

void PluginFace::poll (const std::vector<DeviceEntry>& attached)
{
    joined->pass (attached);
}
} // namespace kx7
