// The project's own plug-in host: JUCE's VST3 and LV2 hosting, loading the bundles built here into
// this process, with the simulated unit's library preloaded in place of hidapi (main starts the
// program again with it) and a simulated unit served from this process.

#include "HostAudioThread.h"
#include "support/DesktopDriver.h"
#include "support/MessagePump.h"
#include "support/RunWithSimulatedUnit.h"
#include "support/WindowManagerAtoms.h"

#include <SimServer.h>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <mutex>
#include <sys/file.h>
#include <thread>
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

// A block of a millisecond at 48 kHz: automation at 1 kHz, one value a block.
constexpr auto automationBlock = 48;

// Gain LO Left is the unit's index 3; its 41 steps cover the normalised range evenly, so 0.9 is
// step 36 and the top of a ramp step 40.
constexpr int gainLoLeft = 3;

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

/** What a host hears from the hosted instance about its parameters, in order. */
struct ParameterEvents final : juce::AudioProcessorListener
{
    enum Kind
    {
        begin,
        changed,
        end
    };

    struct Event
    {
        Kind kind;
        int index;
        float value;
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { add ({ changed, index, value }); }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ({ begin, index, 0.0f }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ({ end, index, 0.0f }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<Event> of (int index)
    {
        const std::lock_guard<std::mutex> sl (lock);
        std::vector<Event> result;

        for (const auto& event : events)
            if (event.index == index)
                result.push_back (event);

        return result;
    }

    std::string describe()
    {
        const std::lock_guard<std::mutex> sl (lock);
        std::string text;

        for (const auto& event : events)
            text += " " + std::string (event.kind == begin ? "begin" : event.kind == end ? "end"
                                                                                         : "changed")
                    + "(" + std::to_string (event.index) + (event.kind == changed ? ", " + std::to_string (event.value) : "") + ")";

        return text;
    }

    bool hasEnd (int index)
    {
        for (const auto& event : of (index))
            if (event.kind == end)
                return true;

        return false;
    }

private:
    void add (Event event)
    {
        const std::lock_guard<std::mutex> sl (lock);
        events.push_back (event);
    }

    std::mutex lock;
    std::vector<Event> events;
};

/** Holds a unit's lock as another program of the project does (the standalone, kx7ctl, a
    plug-in in another host): an exclusive flock on the unit's device node, for a simulated unit
    the file the daemon made at its enumerated path. flock belongs to the open file, so this
    process's plug-in is refused it as another program would be. */
struct ForeignUnitLock
{
    explicit ForeignUnitLock (const std::string& unitPath)
    {
        fd = ::open (unitPath.c_str(), O_RDWR | O_CLOEXEC);
    }

    ~ForeignUnitLock() { release(); }

    /** Takes the lock without waiting; false if someone holds it. */
    bool take() { return fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0; }

    void release()
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }

    int fd = -1;
};

/** What a host's scan of the format finds in the bundle. Scanning a VST3 constructs the plug-in. */
juce::OwnedArray<juce::PluginDescription> scanBundle (juce::AudioPluginFormat& format, const juce::String& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;

    if (format.getName() == "LV2")
    {
        // JUCE's LV2 host knows the system's bundles too; the build folder's is added to them.
        format.searchPathsForPlugins (juce::FileSearchPath (juce::File (bundle).getParentDirectory().getFullPathName()), true, false);
        format.findAllTypesForFile (found, "https://tolvermar.audio/plugins/quorlan-kx7-control");
    }
    else
    {
        format.findAllTypesForFile (found, bundle);
    }

    return found;
}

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
    juce::OwnedArray<juce::PluginDescription> scan() { return scanBundle (*format, GetParam().bundle); }

    /** A new instance, for blocks of at most maximumBlockSize samples: JUCE's LV2 host expects
        prepareToPlay to ask for the block size the instance was made with. */
    std::unique_ptr<juce::AudioPluginInstance> load (int maximumBlockSize = blockSize)
    {
        auto found = scan();

        if (found.size() != 1)
        {
            ADD_FAILURE() << "the scan found " << found.size() << " plug-ins";
            return {};
        }

        juce::String error;
        auto instance = formatManager.createPluginInstance (*found[0], sampleRate, maximumBlockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** The parameter messages the unit received, in order (the periodic ones left out). */
    std::vector<std::pair<int, int>> parameterMessages (const std::string& serial = "SIM1")
    {
        std::vector<std::pair<int, int>> result;

        for (const auto& entry : bus.log (serial).value_or (std::vector<kx7sim::LogEntry> {}))
            if (entry.bytes.size() == 3 && entry.bytes[0] == 0x02 && entry.bytes[1] < 37)
                result.emplace_back (entry.bytes[1], entry.bytes[2]);

        return result;
    }

    /** The unit's log as text, for a failure's message. */
    std::string logText (const std::string& serial = "SIM1")
    {
        std::string text;

        for (const auto& entry : bus.log (serial).value_or (std::vector<kx7sim::LogEntry> {}))
        {
            text += "\n  " + std::to_string (entry.timeUs) + " ";

            for (auto byte : entry.bytes)
                text += juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toStdString();
        }

        return text;
    }

    /** Whether the unit has been asked for its state: an instance does so each time it opens the
        unit without a session to recall, and when sync is switched on. */
    bool stateRequested (const std::string& serial = "SIM1")
    {
        for (const auto& entry : bus.log (serial).value_or (std::vector<kx7sim::LogEntry> {}))
            if (entry.bytes.size() >= 3 && entry.bytes[0] == 0x02 && entry.bytes[1] == 0xff && entry.bytes[2] == 0xff)
                return true;

        return false;
    }

    /** Runs this thread's message loop until the condition holds; false if it never did. The
        plug-ins post to the message thread (the VST3 to one of its own, the LV2 to the host's). */
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 8000) { return ::pumpUntil (condition, timeoutMs); }

    static void pumpFor (int ms) { ::pumpFor (ms); }

    bool isLV2() const { return juce::String (GetParam().name) == "LV2"; }

    /** Starts the instance as a host starts playing, and waits until it runs on SIM1. JUCE's LV2
        host makes the plug-in's instance anew in every prepareToPlay and gives the new one the
        old one's state, which the new instance recalls: a whole-unit send, waited for here. A
        VST3 instance without a session asks the unit for its state. The unit's log is then
        cleared. */
    void start (juce::AudioPluginInstance& plugin, int samples)
    {
        plugin.prepareToPlay (sampleRate, samples);

        if (isLV2())
            ASSERT_TRUE (pumpUntil ([this]
                                    { return parameterMessages().size() >= 35; }))
                << "the LV2 made anew did not recall its state:" << logText();
        else
            ASSERT_TRUE (pumpUntil ([this]
                                    { return stateRequested(); }))
                << "the instance did not open the one attached unit";

        pumpFor (100);
        ASSERT_TRUE (bus.clearLog ("SIM1").ok);
    }

    /** A session's state: a new instance with one parameter set by the host and played into it. */
    juce::MemoryBlock sessionWith (const juce::String& parameterName, float value)
    {
        return sessionWith ({ { parameterName.toRawUTF8(), value } });
    }

    /** A session's state: a new instance with these parameters set by the host, by name, and
        played into it. */
    juce::MemoryBlock sessionWith (std::initializer_list<std::pair<const char*, float>> values)
    {
        juce::MemoryBlock saved;
        auto plugin = load();

        if (plugin == nullptr)
            return saved;

        start (*plugin, blockSize);

        for (const auto& [name, value] : values)
            if (auto* parameter = parameterNamed (*plugin, name))
                parameter->setValueNotifyingHost (value);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        buffer.clear();
        plugin->processBlock (buffer, midi);
        plugin->getStateInformation (saved);
        plugin->releaseResources();
        return saved;
    }

    /** The X window id of the host's window around the editor, and the tree of windows in it. */
    static juce::String hostWindowOf (juce::AudioProcessorEditor& editor)
    {
        return juce::String ((juce::int64) (juce::pointer_sized_int) editor.getPeer()->getNativeHandle());
    }

    static juce::String windowTreeOf (const juce::String& hostWindow)
    {
        // The desktop driver runs the X tools: the framework's ChildProcess closes its pipe twice,
        // which here, with the plug-in's threads opening and closing their own files, can close
        // one of theirs.
        return kx7desktop::runProgram ({ "xwininfo", "-tree", "-int", "-id", hostWindow.toStdString() }).output;
    }

    /** Shows the plug-in's editor in a window of this host, as a host opens a plug-in's window;
        true once its panel is up. Needs a display. */
    bool showEditor (juce::AudioPluginInstance& plugin, std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        editor.reset (plugin.createEditorIfNeeded());

        if (editor == nullptr)
        {
            ADD_FAILURE() << "the plug-in has no editor";
            return false;
        }

        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (0);
        editor->setVisible (true);

        if (editor->getPeer() == nullptr)
        {
            ADD_FAILURE() << "the editor's window was not made";
            return false;
        }

        // The plug-in's own window, inside the host's, is mapped once its panel is up.
        const auto hostWindow = hostWindowOf (*editor);

        if (! pumpUntil ([&]
                         { return windowTreeOf (hostWindow).contains ("1110x625"); }))
        {
            ADD_FAILURE() << "the plug-in's panel did not show";
            return false;
        }

        return true;
    }

    /** Shows the plug-in's editor in a window of this host and clicks its sync button once, as a
        user does; true once sync has gone on, which asks the unit for its state (the unit's log
        is cleared before the click). Needs a display. */
    bool showEditorAndSwitchSyncOn (juce::AudioPluginInstance& plugin, std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        if (! showEditor (plugin, editor))
            return false;

        using namespace kx7desktop;
        const auto hostWindow = hostWindowOf (*editor);
        const auto windowTree = [&]
        { return windowTreeOf (hostWindow); };

        pumpFor (300);
        bus.clearLog ("SIM1");

        // The sync button's middle, on the front panel's layout; switched on, it asks the unit for
        // its state. The hand clicks once, when it sees the pointer over the plug-in's window (the
        // host's or one inside it); it waits on a thread of its own, as this one runs the
        // plug-in's messages. Then it moves on by a pixel, still over the button, as a hand does:
        // the framework's X11 loop reads the display's events when its connection has data, and a
        // paint that waits for its own completion (the pointer's arrival repaints the button) can
        // read a click off the connection with it, to wait in the client's queue until the next
        // event comes. Once in a few hundred runs, with the pointer held still, a click was never
        // seen by the panel.
        const auto at = editor->getScreenPosition() + juce::Point<int> (652, 17);
        const auto tree = windowTree();
        std::atomic<int> clicked { -1 };
        juce::String under;
        std::thread hand ([&]
                          {
                              const auto over = waitUntil ([&]
                                                           {
                                                               const auto seen = desktop::moveTo (at);
                                                               under = seen.value_or ("nothing");
                                                               return seen.has_value() && (*seen == hostWindow || tree.contains (" " + *seen + " "));
                                                           },
                                                           5000,
                                                           100);
                              if (over)
                                  desktop::xdotool ({ "click", "1", "mousemove_relative", "1", "0" });
                              clicked = over ? 1 : 0; });
        pumpUntil ([&]
                   { return clicked.load() >= 0; },
                   20000);
        hand.join();

        if (clicked.load() != 1)
        {
            ADD_FAILURE() << "the pointer was not seen over the plug-in's window at " << at.toString() << ", but over " << under
                          << "; the host's window and those inside it:\n"
                          << tree;
            return false;
        }

        if (! pumpUntil ([this]
                         { return stateRequested(); }))
        {
            ADD_FAILURE() << "sync did not go on; the unit's log:" << logText();
            return false;
        }

        return true;
    }

    /** The hosted instance's parameter of this name. */
    static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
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
// parameters and gives back the same state. The first instance runs on the one attached unit
// before it is saved, so that both states name it: a state saved before the instance binds
// that unit names none, and the new instance would bind it by itself.
TEST_P (PluginHost, StateMovesToANewInstance)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    start (*first, blockSize);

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
    const auto saved = sessionWith ("Gain LO Left", 0.9f);
    ASSERT_GT (saved.getSize(), 0u);

    ASSERT_TRUE (bus.turn ("SIM1", gainLoLeft, 5).ok);
    ASSERT_TRUE (bus.clearLog ("SIM1").ok);
    auto second = load();
    ASSERT_NE (second, nullptr);

    // JUCE's LV2 client runs an instance from its start, and JUCE's LV2 host makes it anew in
    // prepareToPlay: a state given in between would be recalled by both, the first cut short. A
    // host that makes its instances once gives the state before it plays (the VST3 here).
    if (isLV2())
        start (*second, blockSize);

    second->setStateInformation (saved.getData(), (int) saved.getSize());

    if (! isLV2())
        second->prepareToPlay (sampleRate, blockSize);

    ASSERT_TRUE (pumpUntil ([this]
                            { return parameterMessages().size() >= 35; }))
        << "the recall did not reach the unit whole:" << logText();
    pumpFor (200);
    EXPECT_EQ (parameterMessages().size(), 35u) << "more than one recall:" << logText();
    EXPECT_EQ (bus.state ("SIM1")->steps[gainLoLeft], 36) << "the unit does not hold the session's setting";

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

// A host's automation played from its audio thread: a rising ramp of one parameter, a new value
// every block, set on the audio thread before the block that carries it, as hosts do. The unit
// gets the ramp coalesced and in order, and ends on its last value.
TEST_P (PluginHost, AutomationFromTheAudioThreadReachesTheUnitInOrder)
{
    auto plugin = load (automationBlock);
    ASSERT_NE (plugin, nullptr);
    start (*plugin, automationBlock);

    auto* gain = parameterNamed (*plugin, "Gain LO Left");
    ASSERT_NE (gain, nullptr);
    constexpr int rampBlocks = 1000;

    AudioThread audio (*plugin, sampleRate, automationBlock, [gain] (int block)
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

        for (const auto& [index, step] : parameterMessages())
            if (index == gainLoLeft)
                steps.push_back (step);

        return steps;
    };

    ASSERT_TRUE (pumpUntil ([&]
                            { const auto steps = gainSteps(); return ! steps.empty() && steps.back() == 40; }))
        << "the ramp's last value did not reach the unit";
    pumpFor (200);

    const auto steps = gainSteps();
    std::cout << GetParam().name << ": " << audio.blocks << " blocks, the ramp reached the unit in " << steps.size()
              << " messages; longest processBlock call " << audio.longestCallUs << " us" << std::endl;
    RecordProperty ("longest_process_block_us", (int) audio.longestCallUs);

    EXPECT_EQ (audio.blocks, rampBlocks);
    EXPECT_GE (steps.size(), 2u) << "the ramp was not followed while it played";
    EXPECT_TRUE (std::is_sorted (steps.begin(), steps.end())) << "an older value of the ramp reached the unit after a newer one";
    EXPECT_EQ (steps.back(), 40);
    EXPECT_EQ (bus.state ("SIM1")->steps[gainLoLeft], 40);

    for (const auto& [index, step] : parameterMessages())
        ASSERT_EQ (index, gainLoLeft) << "automation of one parameter sent another (step " << step << "):" << logText();

    plugin->releaseResources();
}

// With sync on (the editor's sync button, clicked as a user does), the unit's own knob moves the
// parameter and the host hears it, as a gesture where the format has them, so that it can record
// it; the value is not sent back to the unit, although the host plays its parameters into every
// block meanwhile.
TEST_P (PluginHost, TheUnitsKnobWithSyncOnReachesTheHostAsAGestureAndIsNotSentBack)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the sync button is on the editor, which needs a display";

    auto plugin = load (automationBlock);
    ASSERT_NE (plugin, nullptr);
    start (*plugin, automationBlock);

    ParameterEvents events;
    plugin->addListener (&events);
    AudioThread audio (*plugin, sampleRate, automationBlock, [] (int)
                       { return true; });

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    ASSERT_TRUE (showEditorAndSwitchSyncOn (*plugin, editor));
    pumpFor (300);
    ASSERT_TRUE (bus.clearLog ("SIM1").ok);

    auto* gain = parameterNamed (*plugin, "Gain LO Left");
    ASSERT_NE (gain, nullptr);
    const auto gainIndex = gain->getParameterIndex();
    ASSERT_TRUE (bus.turn ("SIM1", gainLoLeft, 33).ok);
    // The knob's value, step 33 of 40. JUCE 7.0.5's LV2 plug-in tells its host a parameter's
    // value but not its gestures (a patch property has none), so the gesture is the VST3's.
    const auto heardKnob = [&]
    {
        const auto heard = events.of (gainIndex);
        return std::any_of (heard.begin(), heard.end(), [] (const ParameterEvents::Event& e)
                            { return e.kind == ParameterEvents::changed && std::abs (e.value - 0.825f) < 1.0e-4f; });
    };
    ASSERT_TRUE (pumpUntil ([&]
                            { return heardKnob() && (isLV2() || events.hasEnd (gainIndex)); }))
        << "the host did not hear the unit's knob; it heard:" << events.describe();

    if (! isLV2())
    {
        const auto heard = events.of (gainIndex);
        EXPECT_EQ (heard.front().kind, ParameterEvents::begin) << events.describe();
        EXPECT_EQ (heard.back().kind, ParameterEvents::end) << events.describe();
    }

    EXPECT_NEAR (gain->getValue(), 0.825f, 1.0e-4f);

    // The host goes on playing its parameters; then a marker from the host, another parameter:
    // once it is on the wire, nothing came before it.
    pumpFor (300);
    auto* marker = parameterNamed (*plugin, "Gain HI Left");
    ASSERT_NE (marker, nullptr);
    marker->setValueNotifyingHost (0.25f);
    ASSERT_TRUE (pumpUntil ([this]
                            { return ! parameterMessages().empty(); }));
    pumpFor (100);
    const std::vector<std::pair<int, int>> onlyTheMarker { { 5, 10 } };
    EXPECT_EQ (parameterMessages(), onlyTheMarker) << "the unit's own change was sent back to it";

    audio.stop();
    editor.reset();
    plugin->removeListener (&events);
    plugin->releaseResources();
}

// A host may remove an instance while the unit floods it with change reports and while a state it
// was given is still settling into a recall: what the instance has under way or posted on the
// message thread must not outlive it. The sanitizer suite runs this under AddressSanitizer, where
// a callback of the removed instance that still ran would be a use after free.
TEST_P (PluginHost, RemovedWhileTheUnitFloodsItAndARecallIsPending)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "sync is switched on through the editor, which needs a display";

    const auto saved = sessionWith ("Gain LO Left", 0.9f);
    ASSERT_GT (saved.getSize(), 0u);

    auto plugin = load (automationBlock);
    ASSERT_NE (plugin, nullptr);
    start (*plugin, automationBlock);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    ASSERT_TRUE (showEditorAndSwitchSyncOn (*plugin, editor));

    // The host plays, so that the LV2 passes its parameter changes on.
    ParameterEvents events;
    plugin->addListener (&events);
    AudioThread audio (*plugin, sampleRate, automationBlock, [] (int)
                       { return true; });

    // The unit's own knobs, turned a few thousand times a second until the test is over.
    std::atomic<bool> flooding { true };
    std::atomic<int> turns { 0 };
    std::thread flood ([&]
                       {
                           for (int n = 0; flooding.load(); ++n)
                           {
                               bus.turn ("SIM1", n % 34, (n / 34) % 2 == 0 ? 30 : 10);
                               ++turns;

                               if (n % 4 == 0)
                                   std::this_thread::sleep_for (std::chrono::milliseconds (1));
                           } });
    const auto heardTheFlood = [&]
    {
        for (int index = 0; index < 34; ++index)
            if (! events.of (index).empty())
                return true;

        return false;
    };
    EXPECT_TRUE (pumpUntil (heardTheFlood)) << "the host heard nothing of the unit's knobs";

    // A host stops playing an instance before it removes it.
    audio.stop();
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    plugin->removeListener (&events);
    editor.reset();
    plugin = nullptr;
    const auto turnsAtRemoval = turns.load();

    // Whatever the instance had posted comes due now, while the unit goes on.
    pumpFor (500);
    const auto turnsAfter = turns.load();
    flooding = false;
    flood.join();

    std::cout << GetParam().name << ": removed after " << turnsAtRemoval << " turns of the unit's knobs, " << turnsAfter - turnsAtRemoval
              << " more after it" << std::endl;
    EXPECT_GT (turnsAfter, turnsAtRemoval) << "the flood had ended before the removal";
    EXPECT_EQ (bus.state ("SIM1")->openHandles, 0) << "the removed instance left the unit open";
}

// A session opened with its unit not attached: nothing is sent until the unit is plugged in, and
// then the session's setting, whole, replacing what the unit was set to meanwhile.
TEST_P (PluginHost, ASessionOpenedWithoutItsUnitIsSentWhenTheUnitIsPluggedIn)
{
    const auto saved = sessionWith ("Gain LO Left", 0.9f);
    ASSERT_GT (saved.getSize(), 0u);

    ASSERT_TRUE (bus.unplug ("SIM1").ok);
    ASSERT_TRUE (bus.turn ("SIM1", gainLoLeft, 5).ok);
    ASSERT_TRUE (bus.clearLog ("SIM1").ok);

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    second->prepareToPlay (sampleRate, blockSize);
    pumpFor (1000);
    EXPECT_TRUE (bus.log ("SIM1")->empty()) << "something reached an unplugged unit";

    ASSERT_TRUE (bus.plug ("SIM1").ok);
    ASSERT_TRUE (pumpUntil ([this]
                            { return parameterMessages().size() >= 35; },
                            10000))
        << "the unit plugged in did not get the session";
    pumpFor (200);
    EXPECT_EQ (parameterMessages().size(), 35u) << "not one whole-unit send";
    EXPECT_EQ (bus.state ("SIM1")->steps[gainLoLeft], 36) << "the unit does not hold the session's setting";

    second->releaseResources();
}

// A stereo session whose right channel is its own (LO gain +6 dB against the left's -3.5 dB, HI
// near its top), restored with the unit unplugged and the plug-in's window shown: the unit, once
// plugged in, gets the session's right channel, not a copy of the left, and the state the host
// saves after it is the session it restored. Opening the window used to copy the left channel.
TEST_P (PluginHost, AStereoSessionWithItsWindowShownKeepsItsOwnRightChannel)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the plug-in's window needs a display";

    // Gain LO's 41 steps cover the normalised range evenly: 0.325 is step 13, 0.8 step 32.
    const auto saved = sessionWith ({ { "Dual Mono Button", 0.0f }, { "Stereo Button", 1.0f }, { "Gain LO Left", 0.325f }, { "Gain LO Right", 0.8f }, { "HI Right", 0.9f } });
    ASSERT_GT (saved.getSize(), 0u);

    ASSERT_TRUE (bus.unplug ("SIM1").ok);
    ASSERT_TRUE (bus.clearLog ("SIM1").ok);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    plugin->prepareToPlay (sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    ASSERT_TRUE (showEditor (*plugin, editor));
    pumpFor (500);
    EXPECT_TRUE (bus.log ("SIM1")->empty()) << "something reached an unplugged unit";

    ASSERT_TRUE (bus.plug ("SIM1").ok);
    ASSERT_TRUE (pumpUntil ([this]
                            { return parameterMessages().size() >= 35; },
                            10000))
        << "the unit plugged in did not get the session";

    // A marker from the host, behind the recall: once it is on the wire, nothing else came. The
    // LV2 passes a parameter change in with the next block.
    parameterNamed (*plugin, "Gain HI Left")->setValueNotifyingHost (0.25f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    plugin->processBlock (buffer, midi);
    ASSERT_TRUE (pumpUntil ([this]
                            { return parameterMessages().size() >= 36; }));
    pumpFor (100);
    EXPECT_EQ (parameterMessages().size(), 36u) << "more than the recall and the marker:" << logText();

    const auto unit = bus.state ("SIM1");
    EXPECT_EQ ((int) unit->steps[35], 40) << "stereo";
    EXPECT_EQ ((int) unit->steps[3], 13) << "Gain LO Left";
    EXPECT_EQ ((int) unit->steps[20], 32) << "Gain LO Right: the left channel's reached the unit";
    EXPECT_NE ((int) unit->steps[19], (int) unit->steps[2]) << "HI Right: the left channel's reached the unit";

    editor.reset();
    auto* marker = parameterNamed (*plugin, "Gain HI Left");
    marker->setValueNotifyingHost (marker->getDefaultValue());
    plugin->processBlock (buffer, midi);
    juce::MemoryBlock after;
    plugin->getStateInformation (after);
    EXPECT_EQ (after, saved) << "the state the host saves is not the session it restored";

    plugin->releaseResources();
}

// Another program of the project holding the unit (the standalone program takes the unit's lock
// as held here): the instance sends it nothing; while the instance holds it, the other program
// cannot take it; and once the other program lets go, the instance takes the unit over and sends
// its session.
TEST_P (PluginHost, OnlyOneProgramControlsTheUnit)
{
    const auto saved = sessionWith ("Gain LO Left", 0.9f);
    ASSERT_GT (saved.getSize(), 0u);

    ASSERT_TRUE (bus.clearLog ("SIM1").ok);
    {
        // The plug-in holds the unit: the other program is refused.
        auto holder = load();
        ASSERT_NE (holder, nullptr);
        start (*holder, blockSize);
        ForeignUnitLock standalone (bus.state ("SIM1")->path);
        EXPECT_FALSE (standalone.take()) << "another program could take the unit a plug-in holds";
        holder->releaseResources();
    }

    ForeignUnitLock standalone (bus.state ("SIM1")->path);
    ASSERT_TRUE (standalone.take()) << "the unit's lock was not let go with the instance";
    ASSERT_TRUE (bus.clearLog ("SIM1").ok);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    plugin->prepareToPlay (sampleRate, blockSize);
    parameterNamed (*plugin, "Gain HI Left")->setValueNotifyingHost (0.25f);
    pumpFor (1500);
    EXPECT_TRUE (bus.log ("SIM1")->empty()) << "the plug-in wrote to a unit another program holds";

    standalone.release();
    ASSERT_TRUE (pumpUntil ([this]
                            { return parameterMessages().size() >= 35; },
                            10000))
        << "the instance did not take the unit over once the other program let go";
    EXPECT_EQ (bus.state ("SIM1")->steps[gainLoLeft], 36);

    plugin->releaseResources();
}

// Both bundles in one host, with no unit attached: each has its own copy of our code, and both
// call the one system HID library, whose listing and opening replace one error text for the whole
// process. Their calls take turns under one lock: the same one, whichever bundle asks.
TEST (BothBundles, InOneHostShareTheLockAroundTheHidLibrary)
{
    kx7sim::SimBus bus;
    kx7sim::SimServer server { bus, std::getenv ("KX7_SIM_DIR") };
    ASSERT_TRUE (server.start().ok);

    juce::AudioPluginFormatManager formatManager;
    formatManager.addDefaultFormats();
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<juce::File> libraries;

    for (const auto& bundle : formats)
    {
        juce::AudioPluginFormat* format = nullptr;

        for (auto* candidate : formatManager.getFormats())
            if (candidate->getName() == bundle.name)
                format = candidate;

        ASSERT_NE (format, nullptr) << bundle.name;
        auto found = scanBundle (*format, bundle.bundle);
        ASSERT_EQ (found.size(), 1) << bundle.name;

        juce::String error;
        instances.push_back (formatManager.createPluginInstance (*found[0], sampleRate, blockSize, error));
        ASSERT_NE (instances.back(), nullptr) << error;
        instances.back()->prepareToPlay (sampleRate, blockSize);

        const auto shared = juce::File (bundle.bundle).findChildFiles (juce::File::findFiles, true, "*.so");
        ASSERT_EQ (shared.size(), 1) << bundle.name;
        libraries.push_back (shared[0]);
    }

    std::vector<void*> locks;

    for (const auto& library : libraries)
    {
        auto* handle = ::dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE (handle, nullptr) << library.getFullPathName() << " is not loaded";
        using LockOf = void* (*) ();
        const auto lockOf = reinterpret_cast<LockOf> (::dlsym (handle, "kx7_hid_library_lock"));
        ASSERT_NE (lockOf, nullptr) << library.getFullPathName();
        locks.push_back (lockOf());
        ::dlclose (handle);
    }

    EXPECT_NE (locks[0], nullptr);
    EXPECT_EQ (locks[0], locks[1]) << "each bundle calls the HID library under a lock of its own";

    for (auto& instance : instances)
        instance->releaseResources();

    instances.clear();
    server.stop();
}

std::string formatName (const testing::TestParamInfo<Format>& format) { return format.param.name; }

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, testing::ValuesIn (formats), formatName);
} // namespace

// Starts the program again with the simulated unit's library preloaded, its daemon's folder and a
// wire journal for the plug-ins it loads; the folder goes when the run ends.
int main (int argc, char** argv)
{
    if (! runWithSimulatedUnit (argv, "/tmp/kx7-plugin-host-XXXXXX", true))
        return 1;

    makeWindowManagerAtoms();
    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }
    juce::File (std::getenv ("KX7_SIM_DIR")).deleteRecursively();
    return result;
}
