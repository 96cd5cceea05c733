#pragma once

#include "model/ParameterHost.h"
#include "model/UnitSession.h"

/** The product's own unit session (tree, bridge, link and directory) on a bare processor, on
    whatever HID backend the test gives, with its link started: every open recalls or fetches,
    as in the program, while the test chooses and opens units itself. */
class DeviceLink final
{
public:
    explicit DeviceLink (HidBackend& backend) : session (owner, backend, DeviceManager::ChoosingByItself::asTheWindowOpens)
    {
        session.getLink().start();
    }

    // A test's backend may go right after: the link's threads end here, however long that takes.
    ~DeviceLink() { session.getLink().stop(); }

    HidControlThread& getHidThread() noexcept { return session.getLink(); }
    kx7::ParameterBridge& getBridge() noexcept { return session.getBridge(); }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return session.getParameterTree(); }
    kx7::UnitSession& getSession() noexcept { return session; }

private:
    kx7::BareProcessor owner;
    kx7::UnitSession session;
};
