#pragma once

#include <juce_core/juce_core.h>

namespace kx7ctl
{
/** How a step of a command ended: fine, or the one line to show and the exit status to leave with. */
struct Outcome
{
    int exitCode = 0;
    juce::String message;

    bool ok() const noexcept { return exitCode == 0; }

    static constexpr int success = 0;

    /** The unit, its link or a file let the command down. */
    static constexpr int deviceOrFileProblem = 1;

    /** The command line itself is wrong; nothing was sent. */
    static constexpr int usageError = 2;

    static Outcome fine() { return {}; }
    static Outcome failure (const juce::String& why) { return { deviceOrFileProblem, why }; }
    static Outcome usage (const juce::String& why) { return { usageError, why }; }
};
} // namespace kx7ctl
