#pragma once

// What every part of the soak run shares: the units, the window titles, the journal's clock
// and the flag a stop signal sets.

#include "SoakChecks.h"
#include "support/DesktopDriver.h"

#include <atomic>

namespace kx7soak
{
using kx7desktop::monotonicUs;
using kx7desktop::Program;
using kx7desktop::sleepMs;
namespace desktop = kx7desktop::desktop;

inline const juce::String appTitle = "Quorlan KX7 Control";
inline const juce::String chosenUnit = "SOAKA";
inline const juce::String otherUnit = "SOAKB";
inline const juce::String saveDialogTitle = "Enter the name of the preset.";
inline const juce::String replaceDialogTitle = "Replace preset?";

/** Set by the first SIGINT, SIGTERM or SIGHUP: the run ends at its next step. */
inline std::atomic<int> stopSignal { 0 };
} // namespace kx7soak
