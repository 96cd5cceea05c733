#pragma once

#include "support/DeviceLink.h"
#include "support/SimulatedUnitFixture.h"

/** A parameter tree whose control thread talks to simulated units on an in-process bus. */
struct DeviceFixture : SimulatedUnitFixture
{
    std::unique_ptr<DeviceLink> processor;

    void SetUp() override
    {
        bus.plug ("A1B2");
        processor = std::make_unique<DeviceLink> (backend);
    }

    void TearDown() override { processor = nullptr; }

    HidControlThread& hid() override { return processor->getHidThread(); }
    kx7::ParameterBridge& bridge() { return processor->getBridge(); }
    juce::AudioProcessorValueTreeState& tree() override { return processor->getParameterTree(); }
};
