#pragma once

#include "device/HidControlThread.h"
#include "support/MessagePump.h"
#include "support/SimHidBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>

/** Simulated units on an in-process bus behind the program's HID seam, and what a test asks of
    them through a control thread: open a unit, read what it received, prove nothing more came.
    A fixture derived from it says where the control thread and the parameter tree are. */
struct SimulatedUnitFixture : testing::Test
{
    kx7sim::SimBus bus;
    SimHidBackend backend { bus };

    virtual HidControlThread& hid() = 0;
    virtual juce::AudioProcessorValueTreeState& tree() = 0;

    void openUnit (const juce::String& serial = "A1B2")
    {
        hid().refreshDeviceList();
        hid().openUnit (serial);
        ASSERT_TRUE (hid().isOpen());
    }

    /** Asks the unit for its state and runs the message loop until the answer is in. */
    HidControlThread::StateAnswer askState (int deadlineMs = HidControlThread::stateReplyDeadlineMs)
    {
        auto answer = std::make_shared<std::optional<HidControlThread::StateAnswer>>();
        auto lock = std::make_shared<std::mutex>();
        hid().requestState ([answer, lock] (const HidControlThread::StateAnswer& a)
                            {
                                const std::lock_guard<std::mutex> sl (*lock);
                                *answer = a; },
                            deadlineMs);

        const auto answered = [&]
        {
            const std::lock_guard<std::mutex> sl (*lock);
            return answer->has_value();
        };

        EXPECT_TRUE (pumpUntil (answered, deadlineMs + 5000)) << "no answer at all";
        const std::lock_guard<std::mutex> sl (*lock);
        return answer->value_or (HidControlThread::StateAnswer {});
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

    /** Proves that nothing more went out: a marker report (an index that is no control) is sent
        behind whatever is queued, and once the unit has it, whatever the control thread posted to
        the message thread has been delivered too. Returns the set-value reports before the marker. */
    std::vector<std::pair<int, int>> settle (const std::string& serial = "A1B2")
    {
        const auto marker = std::make_pair (99, 99);
        const auto markersSent = [&]
        {
            const auto sent = received (serial);
            return std::count (sent.begin(), sent.end(), marker);
        };

        const auto before = markersSent();
        hid().enqueue ({ marker.first, (float) marker.second, 0 });
        EXPECT_TRUE (pumpUntil ([&]
                                { return markersSent() > before; }))
            << "the marker never reached the unit";
        flushMessages();

        auto sent = received (serial);
        sent.erase (std::find_end (sent.begin(), sent.end(), &marker, &marker + 1), sent.end());
        sent.erase (std::remove (sent.begin(), sent.end(), marker), sent.end());
        return sent;
    }

    float value (const juce::String& id) { return tree().getRawParameterValue (id)->load(); }

    void setValue (const juce::String& id, float v)
    {
        auto* parameter = tree().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (v));
    }
};
