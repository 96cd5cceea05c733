// kx7_soak [seconds] [--seed N]: the soak run's command line and its signals.

#include "SoakRun.h"

#include <csignal>

namespace
{
using namespace kx7soak;

// The exchange returns the earlier value, so only the first signal finds zero and merely leaves
// its number for the run's loops to poll.
extern "C" void onStopSignal (int sig)
{
    // The first signal ends the run at its next step; a second one ends it at once.
    if (stopSignal.exchange (sig) != 0)
    {
        // _exit runs no destructors, so the started programs must be killed here or they would
        // outlive the run.
        kx7desktop::StartedPrograms::killAll();
        _exit (128 + sig);
    }
}
std::optional<Options> parseOptions (int argc, char** argv)
{
    Options options;

    // A later argument overrides an earlier one; an option without a digits-only value matches no
    // branch and rejects the whole command line.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--seed" && i + 1 < argc && juce::String (argv[i + 1]).containsOnly ("0123456789"))
            options.seed = (unsigned) juce::String (argv[++i]).getLargeIntValue();
        else if (arg == "--seconds" && i + 1 < argc && juce::String (argv[i + 1]).containsOnly ("0123456789"))
            options.seconds = juce::String (argv[++i]).getIntValue();
        else if (arg.isNotEmpty() && arg.containsOnly ("0123456789"))
            options.seconds = arg.getIntValue();
        else
            return std::nullopt;
    }

    // "0" passes the digits test, so it is turned away here.
    if (options.seconds <= 0)
        return std::nullopt;

    return options;
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parseOptions (argc, argv);

    if (! options.has_value())
    {
        std::printf ("usage: kx7_soak [seconds] [--seed N]      (default 600 s; run on a display: scripts/soak.sh)\n");
        return 2;
    }

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::printf ("No display: run it through scripts/soak.sh, or scripts/with-display.sh.\n");
        return 2;
    }

    struct sigaction action
    {};
    // With sa_flags left at zero there is no SA_RESTART, so a signal can end a blocking call with
    // EINTR, which readFile retries.
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);

    for (const auto sig : { SIGINT, SIGTERM, SIGHUP })
        sigaction (sig, &action, nullptr);

    // Declared before the run so that JUCE is shut down only after the run's members are
    // destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    SoakRun soak (*options);
    const auto status = soak.run();
    kx7desktop::StartedPrograms::killAll();
    return status;
}
