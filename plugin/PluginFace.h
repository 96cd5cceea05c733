#pragma once

#include "UnitHub.h"

#include "model/ProcessorFace.h"

#include <mutex>

namespace kx7
{
/**
    A plug-in instance's rules for its unit. The instance is bound to a unit by serial number,
    saved with the session and taken back with it; unbound (a new instance, or a session saved
    without a unit) it binds by itself to the one unit attached when exactly one is. The user's
    choice in the editor and a session's saved unit replace that. Its directory is followed by
    the process's hub, which lists the units once for all instances; its link's threads start
    the first time the instance has a unit to open.
*/
class PluginFace final : public ProcessorFace,
                         private UnitHub::Member
{
public:
    PluginFace() = default;
    ~PluginFace() override;

    DeviceManager::ChoosingByItself choosing() const override;
    void start (UnitSession& session) override;
    void stop (UnitSession& session) override;
    juce::String unitToSave (UnitSession& session) override;
    void restoreUnit (UnitSession& session, const juce::String& serial) override;
    juce::AudioProcessorEditor* createEditor (AudioPluginAudioProcessor& processor, UnitSession& session) override;

private:
    const void* bus() const override;
    std::vector<DeviceEntry> listUnits() override;
    void poll (const std::vector<DeviceEntry>& attached) override;

    std::mutex joinLock;
    UnitSession* joined = nullptr; // while a member of the hub

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginFace)
};
} // namespace kx7
