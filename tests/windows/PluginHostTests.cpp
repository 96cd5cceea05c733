// The VST3 in the project's own JUCE host, both built for Windows and run under Wine. The plug-in
// is loaded from a copy of its bundle with the simulated unit's hidapi.dll beside it (where the
// plug-in takes hidapi.dll from), and its unit SIM1 is served by the Linux daemon that
// scripts/test-windows.sh starts; what reached the unit is read from the daemon.

#include "plugin/HostAudioThread.h"
#include "support/MessagePump.h"

#include <SimProtocol.h>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

#include <windows.h>

namespace
{
constexpr auto sampleRate = 48000.0;
constexpr auto blockSize = 512;
constexpr auto automationBlock = 48; // a millisecond at 48 kHz: automation at 1 kHz

// Gain LO Left is the unit's index 3; its 41 steps cover the normalised range evenly.
constexpr int gainLoLeft = 3;

/** The daemon, as kx7-sim reaches it. */
struct Daemon
{
    kx7sim::Reply call (const std::string& request, bool expectLines = false)
    {
        const auto socket = kx7sim::connectToDaemon (kx7sim::directoryFromEnvironment());

        if (socket == kx7sim::invalidSocket)
            return {};

        kx7sim::LineChannel channel (socket);
        return kx7sim::exchange (channel, request, expectLines, kx7sim::controlTimeoutMs);
    }

    /** The reports SIM1 received, oldest first. */
    std::vector<std::vector<int>> log()
    {
        std::vector<std::vector<int>> reports;

        for (const auto& line : call ("log SIM1", true).lines)
        {
            auto words = kx7sim::splitWords (line);
            std::vector<int> bytes;

            for (size_t i = 1; i < words.size(); ++i)
                bytes.push_back (std::stoi (words[i], nullptr, 16));

            reports.push_back (bytes);
        }

        return reports;
    }

    /** The parameter messages SIM1 received, in order. */
    std::vector<std::pair<int, int>> parameterMessages()
    {
        std::vector<std::pair<int, int>> result;

        for (const auto& bytes : log())
            if (bytes.size() == 3 && bytes[0] == 0x02 && bytes[1] < 37)
                result.emplace_back (bytes[1], bytes[2]);

        return result;
    }

    bool stateRequested()
    {
        const auto reports = log();
        return std::find (reports.begin(), reports.end(), std::vector<int> { 0x02, 0xff, 0xff }) != reports.end();
    }

    /** SIM1's step of one control. */
    int step (int index)
    {
        for (const auto& line : call ("state SIM1", true).lines)
        {
            const auto words = kx7sim::splitWords (line);

            if (words.size() == 38 && words[0] == "steps")
                return std::stoi (words[(size_t) index + 1]);
        }

        return -1;
    }
};

struct WindowsPluginHost : testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (daemon.call ("ping").ok) << "no simulated unit's daemon in KX7_SIM_DIR; scripts/test-windows.sh starts one";
        ASSERT_TRUE (daemon.call ("plug SIM1").ok);
        ASSERT_TRUE (daemon.call ("clear-log SIM1").ok);
        ASSERT_NO_FATAL_FAILURE (stageBundleIn (folder.getFile(), true));
    }

    /** The bundle as installed, in this folder, with the simulated unit's hidapi.dll in place of
        the real one, or with none. */
    void stageBundleIn (const juce::File& parent, bool withHidapi)
    {
        const juce::File built (KX7_VST3_BUNDLE);
        bundle = parent.getChildFile (built.getFileName());
        ASSERT_TRUE (built.copyDirectoryTo (bundle)) << bundle.getFullPathName();
        const auto inner = bundle.getChildFile ("Contents/x86_64-win");
        const auto hidapi = inner.getChildFile ("hidapi.dll");
        ASSERT_TRUE (withHidapi ? juce::File (KX7_SIM_HIDAPI_DLL).copyFileTo (hidapi) : ! hidapi.exists());
        plugin = inner.getChildFile (built.getFileName());
        ASSERT_TRUE (plugin.existsAsFile());
    }

    void TearDown() override { folder.getFile().deleteRecursively(); }

    std::unique_ptr<juce::AudioPluginInstance> load (int maximumBlockSize = blockSize)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, plugin.getFullPathName());

        if (found.size() != 1)
        {
            ADD_FAILURE() << "the scan found " << found.size() << " plug-ins in " << plugin.getFullPathName();
            return {};
        }

        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], sampleRate, maximumBlockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** Starts the instance as a host starts playing and waits until it has opened SIM1 (an
        instance without a session asks the unit for its state); the unit's log is then cleared. */
    void start (juce::AudioPluginInstance& instance, int samples)
    {
        instance.prepareToPlay (sampleRate, samples);
        ASSERT_TRUE (pumpUntil ([this]
                                { return daemon.stateRequested(); },
                                20000))
            << "the instance did not open the one attached unit";
        pumpFor (100);
        ASSERT_TRUE (daemon.call ("clear-log SIM1").ok);
    }

    static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
    }

    Daemon daemon;
    juce::TemporaryFile folder;
    juce::File bundle, plugin;
    juce::VST3PluginFormat format;
};

TEST_F (WindowsPluginHost, ASavedStateIsSentToTheUnitByANewInstance)
{
    juce::MemoryBlock saved;
    {
        auto first = load();
        ASSERT_NE (first, nullptr);
        ASSERT_NO_FATAL_FAILURE (start (*first, blockSize));
        auto* gain = parameterNamed (*first, "Gain LO Left");
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost (0.9f); // step 36
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        buffer.clear();
        first->processBlock (buffer, midi);
        first->getStateInformation (saved);
        first->releaseResources();
    }
    ASSERT_GT (saved.getSize(), 0u);

    // The unit is changed meanwhile; the session's setting is what it must hold again.
    ASSERT_TRUE (daemon.call ("turn SIM1 3 5").ok);
    ASSERT_TRUE (daemon.call ("clear-log SIM1").ok);
    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    second->prepareToPlay (sampleRate, blockSize);

    EXPECT_TRUE (pumpUntil ([this]
                            { return daemon.parameterMessages().size() >= 35; },
                            20000))
        << "the recall did not reach the unit whole";
    EXPECT_EQ (daemon.step (gainLoLeft), 36) << "the unit does not hold the session's setting";
    second->releaseResources();
}

TEST_F (WindowsPluginHost, AutomationFromTheAudioThreadReachesTheUnitInOrder)
{
    auto instance = load (automationBlock);
    ASSERT_NE (instance, nullptr);
    ASSERT_NO_FATAL_FAILURE (start (*instance, automationBlock));

    auto* gain = parameterNamed (*instance, "Gain LO Left");
    ASSERT_NE (gain, nullptr);
    constexpr int rampBlocks = 1000;

    AudioThread audio (*instance, sampleRate, automationBlock, [gain] (int block)
                       {
                           if (block >= rampBlocks)
                               return false;

                           const auto value = (float) (block + 1) / (float) rampBlocks;
                           gain->setValue (value);
                           gain->sendValueChangedMessageToListeners (value);
                           return true; });
    audio.join();

    const auto gainSteps = [this]
    {
        std::vector<int> steps;

        for (const auto& [index, step] : daemon.parameterMessages())
            if (index == gainLoLeft)
                steps.push_back (step);

        return steps;
    };

    ASSERT_TRUE (pumpUntil ([&]
                            { const auto steps = gainSteps(); return ! steps.empty() && steps.back() == 40; },
                            20000))
        << "the ramp's last value did not reach the unit";

    const auto steps = gainSteps();
    std::cout << "VST3 under Wine: " << audio.blocks << " blocks, the ramp reached the unit in " << steps.size()
              << " messages; longest processBlock call " << audio.longestCallUs << " us" << std::endl;

    EXPECT_GE (steps.size(), 2u) << "the ramp was not followed while it played";
    EXPECT_TRUE (std::is_sorted (steps.begin(), steps.end())) << "an older value of the ramp reached the unit after a newer one";
    EXPECT_EQ (daemon.step (gainLoLeft), 40);

    for (const auto& [index, step] : daemon.parameterMessages())
        EXPECT_EQ (index, gainLoLeft) << "automation of one parameter sent another (step " << step << ")";

    instance->releaseResources();
}
//==============================================================================
// Where the plug-in takes hidapi.dll from: its own folder in the bundle, whatever the length of
// the path, and never anywhere else (this host's folder holds the real hidapi.dll).

bool anyHidapiLoaded() { return GetModuleHandleW (L"hidapi.dll") != nullptr; }

TEST_F (WindowsPluginHost, ABundleOnAPathLongerThanMaxPathOpensItsUnit)
{
    auto deep = folder.getFile();

    while (deep.getFullPathName().length() <= MAX_PATH)
        deep = deep.getChildFile ("a folder deep down where a host keeps its plug-ins");

    ASSERT_NO_FATAL_FAILURE (stageBundleIn (deep, true));
    ASSERT_GT (plugin.getFullPathName().length(), MAX_PATH);

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_NO_FATAL_FAILURE (start (*instance, blockSize)); // SIM1 is reached through the bundle's hidapi.dll only
    instance->releaseResources();
}

TEST_F (WindowsPluginHost, ABundleWithoutHidapiLoadsAndTakesNoOtherHidapi)
{
    ASSERT_FALSE (anyHidapiLoaded());
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("hidapi.dll").existsAsFile())
        << "the host's folder should hold a hidapi.dll for the plug-in not to take";

    // Another one in the current folder: the simulated unit's, which would open SIM1.
    const auto otherFolder = folder.getFile().getChildFile ("current");
    ASSERT_TRUE (otherFolder.createDirectory());
    ASSERT_TRUE (juce::File (KX7_SIM_HIDAPI_DLL).copyFileTo (otherFolder.getChildFile ("hidapi.dll")));
    ASSERT_TRUE (otherFolder.setAsCurrentWorkingDirectory());
    ASSERT_NO_FATAL_FAILURE (stageBundleIn (folder.getFile().getChildFile ("without"), false));

    {
        // A scan, then an instance that plays and shows its front panel.
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, blockSize);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        EXPECT_NE (editor, nullptr);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        buffer.clear();
        instance->processBlock (buffer, midi);
        pumpFor (2000);
        editor.reset();
        instance->releaseResources();
    }

    EXPECT_FALSE (anyHidapiLoaded()) << "a hidapi.dll from outside the bundle was loaded";
    EXPECT_FALSE (daemon.stateRequested()) << "SIM1 was reached through the current folder's hidapi.dll";
    folder.getFile().getParentDirectory().setAsCurrentWorkingDirectory();
}
} // namespace
