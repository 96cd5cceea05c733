#pragma once

#include "support/DeviceLink.h"
#include "support/GatedBackend.h"
#include "support/ScratchFolder.h"
#include "support/SimulatedUnitFixture.h"
#include "support/StateFetchWatch.h"

/** A parameter tree, its link and the bridge between them, talking to simulated units on an
    in-process bus through doors a test can shut. */
struct DeviceFixture : SimulatedUnitFixture
{
    GatedBackend gated { backend };
    std::unique_ptr<DeviceLink> processor;
    std::unique_ptr<StateFetchWatch> fetchWatch;

    /** Fetches of the unit's state that have ended (answered or not), and how the last ended. */
    int fetches = 0;
    bool lastFetchAnswered = false;

    void SetUp() override
    {
        bus.plug ("A1B2");
        processor = std::make_unique<DeviceLink> (gated);
        fetchWatch = std::make_unique<StateFetchWatch> (processor->getSession(), [this] (bool answered, const juce::String&)
                                                        {
                                                            ++fetches;
                                                            lastFetchAnswered = answered; });
    }

    void TearDown() override
    {
        // A call held at a door would keep the link's threads from stopping.
        gated.openAll();
        fetchWatch = nullptr;
        processor = nullptr;
    }

    HidControlThread& hid() override { return processor->getHidThread(); }
    kx7::ParameterBridge& bridge() { return processor->getBridge(); }
    kx7::UnitSession& session() { return processor->getSession(); }
    juce::AudioProcessorValueTreeState& tree() override { return processor->getParameterTree(); }

    /** Opens the unit and waits until the bridge has fetched its state, which it does on every
        open: until then a change on the unit could still come back through that fetch. */
    void openUnit (const juce::String& serial = "A1B2")
    {
        const auto before = fetches;
        SimulatedUnitFixture::openUnit (serial);
        ASSERT_TRUE (pumpUntil ([&]
                                { return fetches > before; }))
            << "the unit's state was not fetched on opening";
    }

    /** Waits for the next fetch of the unit's state to end. */
    bool waitForFetch (int fetchesBefore, int timeoutMs = 5000)
    {
        return pumpUntil ([&]
                          { return fetches > fetchesBefore; },
                          timeoutMs);
    }

    /** The unit's own steps, and the steps the parameters would be sent as. */
    std::vector<int> unitSteps (const std::string& serial = "A1B2")
    {
        const auto steps = bus.state (serial)->steps;
        return { steps.begin(), steps.end() };
    }

    std::vector<int> parameterSteps()
    {
        std::vector<int> steps;

        for (int index = 0; index < wire::numParameters; ++index)
            steps.push_back (bridge().currentStep (index));

        return steps;
    }

    /** The steps one index received, in order. */
    std::vector<int> receivedFor (int index, const std::string& serial = "A1B2")
    {
        std::vector<int> steps;

        for (const auto& [i, step] : received (serial))
            if (i == index)
                steps.push_back (step);

        return steps;
    }
};
