#pragma once

#include "model/ParameterHost.h"
#include "model/UnitSession.h"
#include "support/SimHidBackend.h"

#include <cstdio>
#include <vector>

/** The product's own unit session, as kx7ctl makes it, on a bus with no unit and with its link
    never started: whatever it is asked to send is dropped, and no thread runs beside the
    fuzzer's. The first member sets up JUCE for the rest. */
struct NoUnitSession
{
    juce::ScopedJuceInitialiser_GUI juce;
    kx7sim::SimBus bus;
    SimHidBackend backend { bus };
    kx7::BareProcessor owner;
    kx7::UnitSession session { owner, backend };

    /** Every parameter's normalised value, in the catalogue's order; stops the run if one is
        not finite or out of 0 to 1, or if the stereo modes on are not exactly one. */
    std::vector<float> checkedValues (const char* fuzzer)
    {
        std::vector<float> values;
        int modesOn = 0;

        for (const auto& row : kx7::catalogue())
        {
            const auto value = session.getParameterTree().getParameter (row.id)->getValue();

            if (! (value >= 0.0f && value <= 1.0f))
                stop (fuzzer, juce::String (row.id) + " is at " + juce::String (value));

            if (row.group == kx7::ParameterGroup::stereoMode && value >= 0.5f)
                ++modesOn;

            values.push_back (value);
        }

        if (modesOn != 1)
            stop (fuzzer, juce::String (modesOn) + " stereo modes are on");

        return values;
    }

    /** Says what went wrong before stopping, so that a finding explains itself. */
    [[noreturn]] static void stop (const char* fuzzer, const juce::String& what)
    {
        std::fprintf (stderr, "%s: %s\n", fuzzer, what.toRawUTF8());
        __builtin_trap();
    }
};
