#pragma once

// The soak run's hand on the simulated units: the kx7-sim tool on the run's daemon.

#include "SoakContext.h"

#include <optional>

namespace kx7soak
{
/** The kx7-sim tool on the run's daemon. */
class Sim final
{
public:
    explicit Sim (juce::File simFolder) : folder (std::move (simFolder)) {}

    kx7desktop::Ran run (const juce::String& arguments) const
    {
        std::vector<std::string> command { KX7_SIM_TOOL, "--dir", folder.getFullPathName().toStdString() };

        for (const auto& word : juce::StringArray::fromTokens (arguments, " ", ""))
            command.push_back (word.toStdString());

        return kx7desktop::runProgram (command);
    }

    bool call (const juce::String& arguments) const { return run (arguments).ok(); }

    std::optional<juce::String> output (const juce::String& arguments) const
    {
        auto ran = run (arguments);
        return ran.ok() ? std::optional<juce::String> (ran.output) : std::nullopt;
    }

    bool turn (const juce::String& serial, int index, int step) const { return call ("turn " + serial + " " + juce::String (index) + " " + juce::String (step)); }

private:
    juce::File folder;
};
} // namespace kx7soak
