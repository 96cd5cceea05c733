#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The simulated unit's daemon, driven through its kx7-sim tool as a person at a shell would. */
class SimTool final
{
public:
    SimTool (juce::String toolPath, juce::File directory) : tool (std::move (toolPath)),
                                                            folder (std::move (directory)) {}

    ~SimTool() { stop(); }

    /** Starts the daemon with these units plugged in and waits until it answers. */
    bool start (const juce::StringArray& serials)
    {
        juce::StringArray command { tool, "serve", "--dir", folder.getFullPathName() };

        for (const auto& serial : serials)
            command.addArray (juce::StringArray { "--unit", serial });

        return daemon.start (command, 0) && call ("wait --timeout 10000");
    }

    void stop()
    {
        if (daemon.isRunning())
        {
            signalDaemon ("CONT"); // a test that stopped it may have failed before letting it go
            call ("shutdown");
            daemon.waitForProcessToFinish (5000);
        }
    }

    bool call (const juce::String& arguments) { return runTool (arguments, nullptr); }

    /** Sends the daemon a signal by name: STOP makes every unit stop answering, as a stuck unit
        does, and CONT lets them go on. */
    bool signalDaemon (const juce::String& signalName)
    {
        juce::ChildProcess process;
        return process.start (juce::StringArray { "pkill", "-" + signalName, "-f", "--", "serve --dir " + folder.getFullPathName() }, 0)
               && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
    }

    bool turn (const juce::String& serial, int index, int step) { return call ("turn " + serial + " " + juce::String (index) + " " + juce::String (step)); }

    struct Report
    {
        juce::int64 timeUs = 0;
        std::vector<int> bytes;
    };

    /** The reports a unit received, oldest first, with the unit's clock in microseconds. */
    std::vector<Report> timedLog (const juce::String& serial)
    {
        juce::String output;
        std::vector<Report> reports;

        if (! runTool ("log " + serial, &output))
            return reports;

        for (const auto& line : juce::StringArray::fromLines (output))
        {
            auto words = juce::StringArray::fromTokens (line, " ", "");
            words.removeEmptyStrings();

            if (words.size() < 2)
                continue;

            Report report { words[0].getLargeIntValue(), {} };

            for (int i = 1; i < words.size(); ++i)
                report.bytes.push_back (words[i].getHexValue32());

            reports.push_back (std::move (report));
        }

        return reports;
    }

    /** The reports a unit received, oldest first, each as its bytes. */
    std::vector<std::vector<int>> log (const juce::String& serial)
    {
        std::vector<std::vector<int>> reports;

        for (auto& report : timedLog (serial))
            reports.push_back (std::move (report.bytes));

        return reports;
    }

    const juce::File& getFolder() const noexcept { return folder; }

private:
    bool runTool (const juce::String& arguments, juce::String* output)
    {
        juce::StringArray command { tool, "--dir", folder.getFullPathName() };
        command.addTokens (arguments, " ", "");

        juce::ChildProcess process;

        if (! process.start (command))
            return false;

        const auto text = process.readAllProcessOutput();
        process.waitForProcessToFinish (15000);

        if (output != nullptr)
            *output = text;

        return process.getExitCode() == 0;
    }

    juce::String tool;
    juce::File folder;
    juce::ChildProcess daemon;
};
