#pragma once

#include "model/AudioPluginAudioProcessor.h"
#include "support/MessagePump.h"
#include "support/SimHidBackend.h"

#include <gtest/gtest.h>

/** A processor whose control thread talks to simulated units on an in-process bus. */
struct DeviceFixture : testing::Test
{
    kx7sim::SimBus bus;
    SimHidBackend backend { bus };
    std::unique_ptr<AudioPluginAudioProcessor> processor;

    void SetUp() override
    {
        bus.plug ("A1B2");
        processor = std::make_unique<AudioPluginAudioProcessor> (backend);
    }

    void TearDown() override { processor = nullptr; }

    HidControlThread& hid() { return processor->getHidThread(); }
    juce::AudioProcessorValueTreeState& tree() { return processor->getParameterTree(); }

    void openUnit (const juce::String& serial = "A1B2")
    {
        hid().refreshDeviceList();
        hid().openDevice ("Quorlan_KX7 " + serial);
        ASSERT_TRUE (hid().isOpen());
    }

    std::vector<kx7sim::LogEntry> log (const std::string& serial = "A1B2") { return bus.log (serial).value_or (std::vector<kx7sim::LogEntry> {}); }

    /** The set-value reports the unit received, as (index, step) pairs, state requests left out. */
    std::vector<std::pair<int, int>> received (const std::string& serial = "A1B2")
    {
        std::vector<std::pair<int, int>> result;

        for (const auto& entry : log (serial))
            if (entry.bytes.size() == 3 && entry.bytes[0] == 0x02 && entry.bytes[1] != 0xff)
                result.emplace_back (entry.bytes[1], entry.bytes[2]);

        return result;
    }

    bool waitForReceived (size_t count, const std::string& serial = "A1B2", int timeoutMs = 5000)
    {
        return pumpUntil ([&]
                          { return received (serial).size() >= count; },
                          timeoutMs);
    }

    float value (const juce::String& id) { return tree().getRawParameterValue (id)->load(); }

    void setValue (const juce::String& id, float v)
    {
        auto* parameter = tree().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (v));
    }
};
