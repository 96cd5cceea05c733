// The project's own plug-in host: JUCE's VST3 and LV2 hosting, loading the bundles built here into
// this process, with the simulated unit's library preloaded in place of hidapi (main starts the
// program again with it) and a simulated unit served from this process.

#include <SimServer.h>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace
{
struct Format
{
    const char* name;
    const char* bundle;
};

std::ostream& operator<< (std::ostream& out, const Format& format) { return out << format.name; }

const Format formats[] = {
    { "VST3", KX7_VST3_BUNDLE },
    { "LV2", KX7_LV2_BUNDLE },
};

constexpr auto sampleRate = 48000.0;
constexpr auto blockSize = 512;

/** The names of the threads this process runs now (Linux keeps 15 characters, and a thread with
    a longer name keeps the process's). */
juce::StringArray threadNames()
{
    juce::StringArray names;

    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        names.add (task.getFile().getChildFile ("comm").loadFileAsString().trim());

    names.sort (false);
    return names;
}

int threadCount() { return threadNames().size(); }

struct PluginHost : testing::TestWithParam<Format>
{
    void SetUp() override
    {
        ASSERT_TRUE (juce::String (std::getenv ("LD_PRELOAD")).contains ("kx7sim_hidapi"));
        ASSERT_TRUE (server.start().ok);
        ASSERT_TRUE (bus.plug ("SIM1").ok);

        formatManager.addDefaultFormats();

        for (auto* candidate : formatManager.getFormats())
            if (candidate->getName() == GetParam().name)
                format = candidate;

        ASSERT_NE (format, nullptr) << GetParam().name << " hosting is not compiled in";
    }

    void TearDown() override { server.stop(); }

    /** What a host's scan finds in the bundle. Scanning a VST3 constructs the plug-in. */
    juce::OwnedArray<juce::PluginDescription> scan()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        const juce::String bundle (GetParam().bundle);

        if (format->getName() == "LV2")
        {
            // JUCE's LV2 host knows the system's bundles too; the build folder's is added to them.
            format->searchPathsForPlugins (juce::FileSearchPath (juce::File (bundle).getParentDirectory().getFullPathName()), true, false);
            format->findAllTypesForFile (found, "https://tolvermar.audio/plugins/quorlan-kx7-control");
        }
        else
        {
            format->findAllTypesForFile (found, bundle);
        }

        return found;
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        auto found = scan();

        if (found.size() != 1)
        {
            ADD_FAILURE() << "the scan found " << found.size() << " plug-ins";
            return {};
        }

        juce::String error;
        auto instance = formatManager.createPluginInstance (*found[0], sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    kx7sim::SimBus bus;
    kx7sim::SimServer server { bus, std::getenv ("KX7_SIM_DIR") };
    juce::AudioPluginFormatManager formatManager;
    juce::AudioPluginFormat* format = nullptr;
};

TEST_P (PluginHost, ScanFindsOneStereoEffectByTolvermarAudio)
{
    const auto found = scan();
    ASSERT_EQ (found.size(), 1);

    const auto& description = *found[0];
    EXPECT_EQ (description.name, "Quorlan KX7 Control");
    EXPECT_EQ (description.manufacturerName, "Tolvermar Audio");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    if (juce::String (GetParam().name) == "LV2")
    {
        EXPECT_EQ (description.fileOrIdentifier, "https://tolvermar.audio/plugins/quorlan-kx7-control");
    }
}

// The audio passes through untouched, with no latency, and the plug-in has the front panel.
TEST_P (PluginHost, PassesAudioThroughUntouched)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    plugin->prepareToPlay (sampleRate, blockSize);

    juce::Random random (19);
    juce::MidiBuffer midi;

    for (int block = 0; block < 8; ++block)
    {
        juce::AudioBuffer<float> input (2, blockSize);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

        juce::AudioBuffer<float> buffer (input);
        plugin->processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (channel, i), input.getSample (channel, i)) << "block " << block << ", channel " << channel << ", sample " << i;
    }

    plugin->releaseResources();
}

// A host saves the plug-in's state and gives it to a new instance, which then holds the same
// parameters and gives back the same state.
TEST_P (PluginHost, StateMovesToANewInstance)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (sampleRate, blockSize);

    auto parameters = first->getParameters();
    ASSERT_GE (parameters.size(), 37);
    juce::MemoryBlock defaults;
    first->getStateInformation (defaults);

    // Three parameters off their defaults, as a host's automation would set them.
    for (int i : { 0, 5, 20 })
        parameters[i]->setValueNotifyingHost (parameters[i]->getValue() < 0.5f ? 0.8f : 0.2f);

    // The LV2 and VST3 clients pass parameter changes in with the next block.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    first->processBlock (buffer, midi);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 4u);
    EXPECT_NE (saved, defaults) << "the changed parameters are not in the state";

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    juce::MemoryBlock restored;
    second->getStateInformation (restored);
    EXPECT_EQ (restored, saved);
}

// A session's state given to a new instance reaches the unit once the instance runs: the
// whole unit, paced, with the session's values; the one attached unit is bound by itself.
TEST_P (PluginHost, ASavedStateIsSentToTheUnitByANewInstance)
{
    juce::MemoryBlock saved;
    {
        auto first = load();
        ASSERT_NE (first, nullptr);
        auto parameters = first->getParameters();
        parameters[3]->setValueNotifyingHost (0.9f);
        first->getStateInformation (saved);
    }

    ASSERT_TRUE (bus.clearLog ("SIM1").ok);
    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    second->prepareToPlay (sampleRate, blockSize);

    const auto parameterMessages = [this]
    {
        std::vector<std::pair<int, int>> result;

        for (const auto& entry : bus.log ("SIM1").value_or (std::vector<kx7sim::LogEntry> {}))
            if (entry.bytes.size() == 3 && entry.bytes[0] == 0x02 && entry.bytes[1] < 37)
                result.emplace_back (entry.bytes[1], entry.bytes[2]);

        return result;
    };

    const auto deadline = juce::Time::getMillisecondCounter() + 8000;

    while (parameterMessages().size() < 35 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_EQ (parameterMessages().size(), 35u) << "the recall did not reach the unit whole";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (parameterMessages().size(), 35u) << "more than one recall";

    second->releaseResources();
}

// Hosts construct a plug-in to scan it, and JUCE's LV2 helper constructs one at build time: that
// must neither reach the unit nor leave a thread behind.
TEST_P (PluginHost, ScanningAndConstructingReachNoUnitAndLeaveNoThread)
{
    // The first instance loads the bundle, whose copy of JUCE starts threads of its own that stay
    // while the bundle is loaded (its timer thread); the second shows what an instance adds.
    ASSERT_NE (load(), nullptr);
    const auto namesBefore = threadNames();
    const auto threadsBefore = namesBefore.size();
    const juce::File journal (std::getenv ("KX7_WIRE_JOURNAL"));
    const auto journalBefore = journal.getSize();

    {
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        auto added = threadNames();

        for (const auto& name : namesBefore)
            added.remove (added.indexOf (name));

        RecordProperty ("threads_while_constructed", added.joinIntoString (", ").toStdString());
        std::cout << "threads an instance runs while constructed: " << threadCount() - threadsBefore
                  << " (" << added.joinIntoString (", ") << ")" << std::endl;
    }

    // A stopped thread leaves the process's list of tasks a moment after it has finished.
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;

    while (threadCount() > threadsBefore && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    EXPECT_EQ (threadCount(), threadsBefore) << "the plug-in left a thread running";

    // An LV2 host scans the bundle's description, never its code; JUCE's LV2 client prepares the
    // processor as soon as a host instantiates it, so an LV2 instance runs, and binds to the one
    // attached unit, from its start. The VST3 is constructed to be scanned.
    if (juce::String (GetParam().name) == "LV2")
        return;

    // Writes and opens are answered by the daemon before they return, so once the instance has
    // gone the unit's record is complete.
    const auto state = bus.state ("SIM1");
    ASSERT_TRUE (state.has_value());
    EXPECT_EQ (state->openHandles, 0);
    const auto log = bus.log ("SIM1");
    ASSERT_TRUE (log.has_value());
    EXPECT_TRUE (log->empty()) << "the plug-in wrote to the unit";

    EXPECT_EQ (journal.getSize(), journalBefore) << "the plug-in's wire journal records traffic:\n"
                                                 << journal.loadFileAsString().substring ((int) journalBefore);
}

std::string formatName (const testing::TestParamInfo<Format>& format) { return format.param.name; }

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, testing::ValuesIn (formats), formatName);
} // namespace

// Starts the program again with the simulated unit's library preloaded, its daemon's folder and a
// wire journal for the plug-ins it loads; the folder goes when the run ends.
int main (int argc, char** argv)
{
    if (std::getenv ("KX7_PLUGIN_HOST_CHILD") == nullptr)
    {
        char folder[] = "/tmp/kx7-plugin-host-XXXXXX";

        if (::mkdtemp (folder) == nullptr)
            return 1;

        ::setenv ("KX7_SIM_DIR", folder, 1);
        ::setenv ("KX7_WIRE_JOURNAL", (std::string (folder) + "/journal").c_str(), 1);
        ::setenv ("LD_PRELOAD", KX7_SIM_PRELOAD, 1);
        ::setenv ("KX7_PLUGIN_HOST_CHILD", "1", 1);
        ::execv ("/proc/self/exe", argv);
        return 1;
    }

    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }
    juce::File (std::getenv ("KX7_SIM_DIR")).deleteRecursively();
    return result;
}
