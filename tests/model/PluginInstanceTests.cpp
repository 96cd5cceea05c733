// The processor as a plug-in instance, on simulated units in this process: the recall of a
// loaded session, the binding to a unit by serial number, and the unit's lock.

#include "plugin/PluginFace.h"
#include "plugin/PluginFrontPanel.h"
#include "plugin/UnitHub.h"
#include "device/HidConnection.h"
#include "device/UnitLock.h"
#include "model/AudioPluginAudioProcessor.h"
#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"
#include "model/StateBlock.h"
#include "support/DesktopDriver.h"
#include "support/GatedBackend.h"
#include "support/PresetText.h"
#include "support/ScratchFolder.h"
#include "support/SimulatedUnitFixture.h"
#include "ui/AudioPluginAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
constexpr int firstStereoMode = 34;

struct PluginInstance : SimulatedUnitFixture
{
    // The bus behind doors a test can shut; it outlives the instances that call through it.
    GatedBackend gated { backend };
    std::vector<std::unique_ptr<AudioPluginAudioProcessor>> instances;

    void TearDown() override
    {
        // A call held at a door would keep an instance's link from stopping.
        gated.openAll();
        instances.clear();
    }

    /** A processor as a host's VST3 client makes it. */
    AudioPluginAudioProcessor& newInstance() { return newInstance (backend); }

    AudioPluginAudioProcessor& newInstance (HidBackend& through)
    {
        instances.push_back (std::make_unique<AudioPluginAudioProcessor> (std::make_unique<kx7::PluginFace>(), through));
        return *instances.back();
    }

    HidControlThread& hid() override { return instances.front()->getHidThread(); }
    juce::AudioProcessorValueTreeState& tree() override { return instances.front()->getParameterTree(); }

    /** A session's block: every channel control a few steps off its default, and the unit. */
    static juce::MemoryBlock session (int offset, const juce::String& boundUnit = {})
    {
        AudioPluginAudioProcessor source { std::make_unique<kx7::PluginFace>() };

        for (auto* parameter : source.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (! ranged->getParameterID().contains ("mono") && ! ranged->getParameterID().contains ("stereo")
                    && ! ranged->getParameterID().contains ("mid_side"))
                    ranged->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, ranged->getValue() + 0.05f * (float) offset));

        juce::MemoryBlock block;
        kx7::writeStateBlock (source.getParameterTree(), block, boundUnit);
        return block;
    }

    static void load (AudioPluginAudioProcessor& p, const juce::MemoryBlock& block) { p.setStateInformation (block.getData(), (int) block.getSize()); }

    /** Prepares the instance, as a host does before it plays, and waits until its link has the
        unit open. */
    bool preparedAndOpen (AudioPluginAudioProcessor& p)
    {
        p.prepareToPlay (48000.0, 512);
        return pumpUntil ([&]
                          { return p.getHidThread().isOpen(); });
    }

    /** Whether the instance stays off its unit because another instance in this process holds
        the unit's lock. */
    static bool heldByAnotherInstance (AudioPluginAudioProcessor& p) { return p.getDirectory().isHeldByAnotherLink(); }

    /** Prepares the instance and waits until it is refused a unit another instance holds. */
    bool preparedAndRefused (AudioPluginAudioProcessor& p)
    {
        p.prepareToPlay (48000.0, 512);
        return pumpUntil ([&]
                          { return heldByAnotherInstance (p); });
    }

    /** An instance on A1B2 (its LO Left at step 30) that has asked the unit for its state, with
        the answer held at the door of reads. */
    AudioPluginAudioProcessor& askedForStateWithTheAnswerHeld()
    {
        bus.plug ("A1B2");
        bus.turn ("A1B2", 3, 30);
        gated.reads.shut();
        auto& plugIn = newInstance (gated);
        plugIn.prepareToPlay (48000.0, 512);

        const auto asked = [&]
        {
            for (const auto& entry : log ("A1B2"))
                if (entry.bytes == std::vector<uint8_t> { 0x02, 0xff, 0xff })
                    return true;

            return false;
        };

        EXPECT_TRUE (pumpUntil (asked)) << "the unit was not asked for its state";
        EXPECT_TRUE (gated.reads.waitForCaller());
        return plugIn;
    }

    /** The parameter messages the unit received (the periodic ones left out). */
    std::vector<std::pair<int, int>> parameterMessages (const std::string& serial = "A1B2")
    {
        std::vector<std::pair<int, int>> result;

        for (const auto& message : received (serial))
            if (message.first < wire::numParameters)
                result.push_back (message);

        return result;
    }

    std::vector<juce::int64> parameterTimes (const std::string& serial = "A1B2")
    {
        std::vector<juce::int64> times;

        for (const auto& entry : log (serial))
            if (entry.bytes.size() == 3 && entry.bytes[0] == 0x02 && entry.bytes[1] < wire::numParameters)
                times.push_back (entry.timeUs);

        return times;
    }

    bool waitForMessages (size_t count, int timeoutMs = 6000)
    {
        return pumpUntil ([&]
                          { return parameterMessages().size() >= count; },
                          timeoutMs);
    }

    /** Takes the last instance out, for a test to delete it as a host would. */
    std::unique_ptr<AudioPluginAudioProcessor> takeLast()
    {
        auto last = std::move (instances.back());
        instances.pop_back();
        return last;
    }

    /** The steps the instance's channel controls would be sent as. */
    static std::vector<int> channelSteps (AudioPluginAudioProcessor& p)
    {
        std::vector<int> steps;

        for (int index = 0; index < firstStereoMode; ++index)
            steps.push_back (p.getBridge().currentStep (index));

        return steps;
    }

    std::vector<int> unitChannelSteps()
    {
        const auto state = bus.state ("A1B2");
        return state.has_value() ? std::vector<int> (state->steps.begin(), state->steps.begin() + firstStereoMode) : std::vector<int>();
    }

    /** Checks that the unit holds what the instance's parameters say, control by control. */
    void expectUnitHolds (AudioPluginAudioProcessor& p)
    {
        const auto state = bus.state ("A1B2");
        ASSERT_TRUE (state.has_value());

        for (int index = 0; index < firstStereoMode; ++index)
            EXPECT_EQ ((int) state->steps[(size_t) index], p.getBridge().currentStep (index)) << "index " << index;
    }
};

// One mode message, then the left channel and the right one, 17 each, each held at least 22 ms.
TEST_F (PluginInstance, ASessionLoadedBeforeTheUnitOpensIsSentWholeAndPaced)
{
    bus.plug ("A1B2");
    auto& plugIn = newInstance();
    load (plugIn, session (3));
    EXPECT_TRUE (plugIn.getBridge().isRecallPending());
    EXPECT_TRUE (log ("A1B2").empty()) << "the load reached the unit on the host's thread";

    plugIn.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitForMessages (35));
    pumpFor (300);

    const auto messages = parameterMessages();
    ASSERT_EQ (messages.size(), 35u) << "one whole-unit send";
    EXPECT_GE (messages[0].first, firstStereoMode);

    for (size_t i = 1; i < messages.size(); ++i)
        EXPECT_LT (messages[i].first, firstStereoMode) << "message " << i;

    const auto times = parameterTimes();

    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE (times[i] - times[i - 1], 22000) << "hold before message " << i;

    expectUnitHolds (plugIn);
    EXPECT_FALSE (plugIn.getBridge().isRecallPending());
    EXPECT_EQ (plugIn.getDirectory().getChoice(), "A1B2") << "the one attached unit is bound by itself";
}

TEST_F (PluginInstance, LoadsInQuickSuccessionSendOnceTheLastOne)
{
    bus.plug ("A1B2");
    auto& plugIn = newInstance();
    ASSERT_TRUE (preparedAndOpen (plugIn));
    settle();
    bus.clearLog ("A1B2");

    for (int offset : { 1, 2, 4 })
        load (plugIn, session (offset));

    ASSERT_TRUE (waitForMessages (35));
    pumpFor (500);
    EXPECT_EQ (parameterMessages().size(), 35u);
    expectUnitHolds (plugIn);
}

// With sync on, the state the unit answers at its open does not undo the session.
TEST_F (PluginInstance, TheSessionWinsOverTheUnitAtLoadWithSyncOn)
{
    bus.plug ("A1B2");

    for (int index = 0; index < firstStereoMode; ++index)
        bus.turn ("A1B2", index, 40);

    auto& plugIn = newInstance();
    plugIn.getHidThread().setReadEnabled (true);
    load (plugIn, session (2));
    std::vector<int> loaded;

    for (int index = 0; index < wire::numParameters; ++index)
        loaded.push_back (plugIn.getBridge().currentStep (index));

    plugIn.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitForMessages (35));
    pumpFor (500);

    for (int index = 0; index < wire::numParameters; ++index)
        EXPECT_EQ (plugIn.getBridge().currentStep (index), loaded[(size_t) index]) << "the unit's state replaced the session's at index " << index;

    expectUnitHolds (plugIn);
}

// An instance opens its unit and asks for its state, and a session is restored before the
// answer comes: the answer is stale, the session stays on screen, and the recall gives the unit
// the session, not its own values back.
TEST_F (PluginInstance, AnAnswerAskedBeforeARestoreNeverOverwritesIt)
{
    auto& plugIn = askedForStateWithTheAnswerHeld();
    load (plugIn, session (2));
    std::vector<int> loaded;

    for (int index = 0; index < wire::numParameters; ++index)
        loaded.push_back (plugIn.getBridge().currentStep (index));

    ASSERT_NE (loaded[3], 30);

    // The answer is read and handed to the message thread, behind the load's own work.
    ASSERT_TRUE (gated.reads.letOneThroughAndWait());
    gated.reads.open();

    ASSERT_TRUE (waitForMessages (35));
    pumpFor (300);

    for (int index = 0; index < wire::numParameters; ++index)
        EXPECT_EQ (plugIn.getBridge().currentStep (index), loaded[(size_t) index]) << "the unit's answer overwrote the session at index " << index;

    EXPECT_EQ (bus.state ("A1B2")->steps[3], loaded[3]) << "the recall sent the unit its own value back";
    expectUnitHolds (plugIn);
}

// A block that does not load is no restore: the screen still comes to show the unit's state,
// and nothing is sent.
TEST_F (PluginInstance, ARestoreThatFailsLeavesTheScreenToTheUnit)
{
    auto& plugIn = askedForStateWithTheAnswerHeld();
    const char notABlock[] = "VC2!\x05\0\0\0<nope";
    plugIn.setStateInformation (notABlock, (int) sizeof (notABlock));

    ASSERT_TRUE (gated.reads.letOneThroughAndWait());
    gated.reads.open();

    EXPECT_TRUE (pumpUntil ([&]
                            { return plugIn.getBridge().currentStep (3) == 30; }))
        << "the unit's state never reached the screen";
    EXPECT_FALSE (plugIn.getBridge().isRecallPending());
    EXPECT_TRUE (parameterMessages().empty()) << "the unit's state was sent back";
}

// Without a session to recall, an instance starts from the unit, as the program does.
TEST_F (PluginInstance, WithoutASessionTheUnitsStateIsTaken)
{
    bus.plug ("A1B2");
    bus.turn ("A1B2", 3, 30);
    auto& plugIn = newInstance();
    plugIn.prepareToPlay (48000.0, 512);

    ASSERT_TRUE (pumpUntil ([&]
                            { return plugIn.getBridge().currentStep (3) == 30; }));
    EXPECT_TRUE (parameterMessages().empty()) << "the unit's state was sent back";
}

TEST_F (PluginInstance, AUnitPluggedInLaterGetsTheSession)
{
    auto& plugIn = newInstance();
    load (plugIn, session (2, "A1B2"));
    plugIn.prepareToPlay (48000.0, 512);
    pumpFor (300);
    EXPECT_TRUE (plugIn.getBridge().isRecallPending());
    const auto status = plugIn.getSession().unitStatus();
    EXPECT_EQ (status.state, kx7::UnitSession::UnitStatus::State::offline);
    EXPECT_EQ (kx7::PluginFrontPanel::statusText (status), "Offline, will recall");

    bus.plug ("A1B2");
    ASSERT_TRUE (waitForMessages (35, 8000));
    pumpFor (200);
    EXPECT_EQ (parameterMessages().size(), 35u);
    expectUnitHolds (plugIn);
}

TEST_F (PluginInstance, TheBindingIsSavedWithTheSessionAndRestored)
{
    bus.plug ("A1B2");
    bus.plug ("C3D4");

    // Two attached: an unbound instance waits for the user's choice.
    auto& unbound = newInstance();
    unbound.prepareToPlay (48000.0, 512);
    pumpFor (300);
    EXPECT_EQ (unbound.getDirectory().getChoice(), "");
    EXPECT_FALSE (unbound.getHidThread().isOpen());

    unbound.getDirectory().choose ("C3D4");
    ASSERT_TRUE (pumpUntil ([&]
                            { return unbound.getHidThread().isOpen(); }));

    juce::MemoryBlock saved;
    unbound.getStateInformation (saved);
    instances.clear();

    auto& reopened = newInstance();
    load (reopened, saved);
    EXPECT_EQ (reopened.getDirectory().getChoice(), "C3D4");
    ASSERT_TRUE (preparedAndOpen (reopened));
    EXPECT_EQ (reopened.getHidThread().getChosenSerial(), "C3D4");
}

//==============================================================================
std::vector<float> allValues (AudioPluginAudioProcessor& p)
{
    std::vector<float> values;

    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

/** The plug-in's window as its createEditor makes it, over a preset folder of the test's own. */
std::unique_ptr<kx7::PluginFrontPanel> openWindow (AudioPluginAudioProcessor& p, const juce::File& presetFolder)
{
    p.startLink();
    return std::make_unique<kx7::PluginFrontPanel> (p, p.getSession(), presetFolder);
}

/** Lets every message posted so far arrive: the loop delivers in order. */
void drainMessages()
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered]
                                     { *delivered = true; });
    EXPECT_TRUE (pumpUntil ([delivered]
                            { return *delivered; }));
}

TEST_F (PluginInstance, OpeningAndClosingTheWindowChangesNoParameterAndTheBoxesShowOnlyAHeldPreset)
{
    // A session restored with no unit attached, and one preset in the folder that differs from it.
    ScratchFolder presets ("kx7-plugin-presets");
    ASSERT_TRUE (presets.folder.getChildFile ("Air.preset").replaceWithText (presetText (-8.0f)));

    auto& instance = newInstance();
    load (instance, session (1, "A1B2"));
    const auto restored = allValues (instance);

    for (int opening = 0; opening < 2; ++opening)
    {
        auto window = openWindow (instance, presets.folder);
        drainMessages();
        pumpFor (50);

        EXPECT_EQ (window->leftPanel.presetBox.getSelectedId(), 0) << "the left channel does not hold Air";
        EXPECT_EQ (window->rightPanel.presetBox.getSelectedId(), 0) << "the right channel does not hold Air";

        instance.editorBeingDeleted (window.get());
        window = nullptr;
        drainMessages();
        EXPECT_EQ (allValues (instance), restored) << "opening " << opening;
    }

    // The unit plugged in afterwards gets the session, not the preset.
    bus.plug ("A1B2");
    ASSERT_TRUE (preparedAndOpen (instance));
    ASSERT_TRUE (waitForMessages (1 + 2 * 17));
    expectUnitHolds (instance);
    EXPECT_EQ (allValues (instance), restored);

    // A channel that holds the preset shows it; the other shows nothing.
    instance.getBridge().changeWithoutSending ([&]
                                               { PresetStore (instance.getParameterTree(), presets.folder).loadPreset ("Air", kx7::rightChannel); });
    const auto holdingAir = allValues (instance);
    auto window = openWindow (instance, presets.folder);
    drainMessages();
    EXPECT_EQ (window->leftPanel.presetBox.getSelectedId(), 0);
    EXPECT_EQ (window->rightPanel.presetBox.getText(), "Air");
    instance.editorBeingDeleted (window.get());
    window = nullptr;
    EXPECT_EQ (allValues (instance), holdingAir);
}

TEST_F (PluginInstance, TheSelectorShowsABoundUnitThatIsOfflineDimmed)
{
    bus.plug ("A1B2");
    ScratchFolder presets ("kx7-plugin-presets");

    // The session's unit has not been seen in this host: it is not attached.
    auto& instance = newInstance();
    load (instance, session (1, "C3D4"));
    instance.prepareToPlay (48000.0, 512);

    auto window = openWindow (instance, presets.folder);
    drainMessages();

    juce::ComboBox* selector = nullptr;

    for (auto* child : window->getChildren())
        if (child->getName() == "device")
            selector = dynamic_cast<juce::ComboBox*> (child);

    ASSERT_NE (selector, nullptr);
    const juce::String boundName ("Quorlan_KX7 C3D4");
    EXPECT_EQ (selector->getText(), boundName) << "the bound unit, not None";
    EXPECT_EQ (window->getUnitStatus(), "Offline, will recall");
    const auto offlineColour = selector->findColour (juce::ComboBox::textColourId);

    // Plugged in, it is opened and given the session, and its name is no longer dimmed.
    bus.plug ("C3D4");
    ASSERT_TRUE (pumpUntil ([&]
                            { return instance.getHidThread().isOpen() && selector->findColour (juce::ComboBox::textColourId) != offlineColour; },
                            8000));
    EXPECT_EQ (selector->getText(), boundName);
    EXPECT_TRUE (offlineColour.getPerceivedBrightness() < selector->findColour (juce::ComboBox::textColourId).getPerceivedBrightness())
        << "offline, the name was dimmed";

    instance.editorBeingDeleted (window.get());
}

TEST_F (PluginInstance, ASessionValueThatIsNotANumberReachesNeitherTheUnitNorTheHost)
{
    // A session whose gain_lo_left was saved as "nan" and gain_mid_left as "inf".
    auto xml = juce::AudioProcessor::getXmlFromBinary (session (1, "A1B2").getData(), (int) session (1, "A1B2").getSize());
    ASSERT_NE (xml, nullptr);
    xml->getChildByAttribute ("id", "gain_lo_left")->setAttribute ("value", "nan");
    xml->getChildByAttribute ("id", "gain_mid_left")->setAttribute ("value", "inf");
    juce::MemoryBlock hostile;
    juce::AudioProcessor::copyXmlToBinary (*xml, hostile);

    auto& instance = newInstance();
    load (instance, hostile);

    for (const char* id : { "gain_lo_left", "gain_mid_left" })
    {
        auto* parameter = instance.getParameterTree().getParameter (id);
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << id << " as the host reads it back";
    }

    // The unit, plugged in, gets the defaults' steps for them, and the session for the rest.
    bus.plug ("A1B2");
    ASSERT_TRUE (preparedAndOpen (instance));
    ASSERT_TRUE (waitForMessages (1 + 2 * 17));
    expectUnitHolds (instance);

    const auto state = bus.state ("A1B2");
    ASSERT_TRUE (state.has_value());

    for (const char* id : { "gain_lo_left", "gain_mid_left" })
    {
        auto* parameter = instance.getParameterTree().getParameter (id);
        const auto index = kx7::indexForParameterId (id);
        EXPECT_EQ ((int) state->steps[(size_t) index], kx7::valueToStep (id, parameter->convertFrom0to1 (parameter->getDefaultValue()), instance.getParameterTree()))
            << id;
    }

    // Saved again, the session holds numbers.
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9);
    EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << text;
}

TEST_F (PluginInstance, ABlockNestedTooDeepIsRefusedAndTheInstanceKeepsItsSession)
{
    auto& instance = newInstance();
    load (instance, session (1, "A1B2"));
    const auto restored = allValues (instance);

    // Seen in a host: 200 000 levels overflowed the stack of the framework's XML reader.
    juce::MemoryBlock deep;
    {
        juce::MemoryOutputStream out (deep, false);
        const auto text = "<VeltraneEqualizer boundUnit=\"C3D4\">" + juce::String::repeatedString ("<a>", 200000);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
    }

    load (instance, deep);
    EXPECT_EQ (allValues (instance), restored);
    EXPECT_EQ (instance.getDirectory().getChoice(), "A1B2");
}

TEST_F (PluginInstance, TwoInstancesOnOneUnitAreAConflictNotAFight)
{
    bus.plug ("A1B2");
    auto& first = newInstance();
    ASSERT_TRUE (preparedAndOpen (first));

    auto& second = newInstance();
    load (second, session (1, "A1B2"));
    ASSERT_TRUE (preparedAndRefused (second));
    const auto conflict = kx7::UnitLock::describe (kx7::UnitLock::Outcome::heldByAnotherInstance);

    // The unit's lock keeps it off before its link opens anything: the link has not even started.
    EXPECT_FALSE (second.getHidThread().isStarted());
    EXPECT_EQ (second.getDirectory().getChoice(), "A1B2");

    // Its editor shows the unit it is bound to, and why it does not control it.
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (second.createEditor());
        const auto listing = second.getDirectory().listNow();
        EXPECT_EQ (listing.chosenSerial, "A1B2");
        EXPECT_FALSE (listing.chosenOpen);
        EXPECT_EQ (listing.openError, conflict);

        // The line that says so is in full view: it covers no control (the titles' boxes are
        // wide, their pictures drawn in the middle of each), and the text fits.
        pumpFor (300);
        juce::Label* status = nullptr;

        for (auto* child : editor->getChildren())
            if (child->getName() == "unit_status")
                status = dynamic_cast<juce::Label*> (child);

        ASSERT_NE (status, nullptr);
        EXPECT_TRUE (status->isVisible());
        EXPECT_EQ (status->getText(), conflict);
        EXPECT_LE (status->getFont().getStringWidthFloat (status->getText()) + (float) status->getBorderSize().getLeftAndRight(),
                   (float) status->getWidth());

        for (auto* child : editor->getChildren())
        {
            const bool mayOverlap = child == status || ! child->isVisible() || child->getName() == "leftTitle" || child->getName() == "rightTitle";
            EXPECT_TRUE (mayOverlap || ! child->getBounds().intersects (status->getBounds())) << child->getName() << " lies under the unit's status";
        }
    }

    pumpFor (300);
    EXPECT_TRUE (parameterMessages().empty()) << "the second instance reached the unit";
    EXPECT_TRUE (heldByAnotherInstance (second));

    // The first one gone, the second takes the unit over and recalls its session.
    instances.erase (instances.begin());
    ASSERT_TRUE (waitForMessages (35, 8000));
    EXPECT_FALSE (heldByAnotherInstance (second));
    expectUnitHolds (second);
}

// The holder binding elsewhere frees the unit at once for the instance waiting on it.
TEST_F (PluginInstance, AHolderThatBindsElsewhereHandsTheUnitOn)
{
    bus.plug ("A1B2");
    bus.plug ("C3D4");
    auto& first = newInstance();
    load (first, session (1, "A1B2"));
    ASSERT_TRUE (preparedAndOpen (first));

    auto& second = newInstance();
    load (second, session (2, "A1B2"));
    ASSERT_TRUE (preparedAndRefused (second));
    ASSERT_TRUE (waitForMessages (35));
    bus.clearLog ("A1B2");

    first.getDirectory().choose ("C3D4");
    ASSERT_TRUE (pumpUntil ([&]
                            { return second.getHidThread().isOpen() && first.getHidThread().isOpen(); }));
    EXPECT_EQ (first.getHidThread().getChosenSerial(), "C3D4");
    EXPECT_EQ (second.getHidThread().getChosenSerial(), "A1B2");
    ASSERT_TRUE (waitForMessages (35, 8000));
    expectUnitHolds (second);
}

// A host may delete an instance on a thread of its own while the message thread runs one of the
// instance's callbacks, here the one that takes the unit's state when the unit opens. The
// removal waits for that callback to end, and no callback of the instance runs after it.
TEST_F (PluginInstance, RemovalOnTheHostsThreadWaitsForACallbackUnderWay)
{
    struct Probe
    {
        juce::WaitableEvent inCallback { true }, removed { true };
        std::atomic<int> runs { 0 };
        std::atomic<bool> removedDuringCallback { false };
    };

    bus.plug ("A1B2");
    auto probe = std::make_shared<Probe>();
    auto& plugIn = newInstance();

    // Listens for the whole test and never takes itself off: the instance goes first.
    struct Listener final : kx7::UnitSession::Listener
    {
        explicit Listener (std::shared_ptr<Probe> p) : probe (std::move (p)) {}

        void unitStateFetched (bool, const juce::String&) override
        {
            // Nothing of the instance is read from here on: it may be gone once the wait ends.
            const auto p = probe;
            ++p->runs;
            p->inCallback.signal();

            // Long enough for a removal that does not wait for this callback to have ended.
            p->removedDuringCallback = p->removed.wait (500);
        }

        std::shared_ptr<Probe> probe;
    } listener { probe };

    plugIn.getSession().addListener (&listener);

    auto doomed = takeLast();
    std::thread host ([&doomed, probe]
                      {
                          if (probe->inCallback.wait (10000))
                              doomed.reset();

                          probe->removed.signal(); });

    doomed->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (pumpUntil ([&]
                            { return probe->removed.wait (0); },
                            15000));
    host.join();
    EXPECT_EQ (doomed, nullptr) << "the unit's state was never taken";
    EXPECT_FALSE (probe->removedDuringCallback) << "the instance was deleted while its callback ran";

    pumpFor (200);
    EXPECT_EQ (probe->runs.load(), 1);
}

// Removed while a recall is on its way to the unit, the instance still sends the rest of it,
// paced, before it closes the unit.
TEST_F (PluginInstance, RemovedRightAfterARecallTheUnitStillGetsAllOfIt)
{
    bus.plug ("A1B2");
    auto& plugIn = newInstance();
    ASSERT_TRUE (preparedAndOpen (plugIn));
    settle();
    bus.clearLog ("A1B2");

    load (plugIn, session (3));
    const auto expected = channelSteps (plugIn);
    ASSERT_TRUE (waitForMessages (1)) << "the recall did not start";

    const auto start = juce::Time::getMillisecondCounterHiRes();
    instances.clear();
    std::cout << "[ figure   ] removal with a recall on its way took " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start) << " ms" << std::endl;

    EXPECT_EQ (parameterMessages().size(), 35u) << "the removal dropped part of the recall";
    EXPECT_EQ (unitChannelSteps(), expected);

    const auto times = parameterTimes();

    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE (times[i] - times[i - 1], 22000) << "hold before message " << i;

    EXPECT_EQ (bus.state ("A1B2")->openHandles, 0) << "the unit was left open";
}

// A unit that stops answering holds a write for as long as the system takes to give up on it.
// Removing the instance then returns all the same, without waiting for that write; once the
// write returns, nothing more is written and the link ends by itself.
// The hub's pass is held in the listing it makes for one instance; another instance removed
// meanwhile goes at once, without waiting for that pass.
TEST_F (PluginInstance, ARemovalNeverWaitsForThePassOfAnotherInstance)
{
    bus.plug ("A1B2");
    auto& held = newInstance (gated);
    ASSERT_TRUE (preparedAndOpen (held));
    auto& other = newInstance (gated);
    ASSERT_TRUE (preparedAndRefused (other));

    gated.listings.shut();
    kx7::UnitHub::shared().wake();
    ASSERT_TRUE (gated.listings.waitForCaller()) << "no pass listed the units";

    auto doomed = takeLast();
    juce::WaitableEvent removed;
    std::thread host ([&]
                      {
                          doomed.reset();
                          removed.signal(); });

    const auto returned = removed.wait (5000);
    EXPECT_TRUE (gated.listings.hasCaller()) << "the pass ended before the removal returned";
    gated.listings.open();
    host.join();
    EXPECT_TRUE (returned) << "the removal waited for another instance's pass";
}

// Removed before the recall of a session just restored has settled, the instance still gives
// its unit the whole session.
TEST_F (PluginInstance, RemovedRightAfterARestoreTheUnitStillGetsTheSession)
{
    bus.plug ("A1B2");
    auto& plugIn = newInstance();
    ASSERT_TRUE (preparedAndOpen (plugIn));
    load (plugIn, session (2));
    std::vector<int> loaded;

    for (int index = 0; index < firstStereoMode; ++index)
        loaded.push_back (plugIn.getBridge().currentStep (index));

    takeLast().reset();

    EXPECT_EQ (parameterMessages().size(), 35u) << "the removal dropped the recall";
    EXPECT_EQ (unitChannelSteps(), loaded);
}

TEST_F (PluginInstance, RemovedWhileItsUnitHasStoppedAnsweringReturnsAndLetsTheUnitGo)
{
    bus.plug ("A1B2");
    auto& plugIn = newInstance (gated);
    ASSERT_TRUE (preparedAndOpen (plugIn));
    settle();

    load (plugIn, session (3));
    ASSERT_TRUE (waitForMessages (1)) << "the recall did not start";
    gated.writes.shut();
    ASSERT_TRUE (gated.writes.waitForCaller());
    const auto writtenBefore = parameterMessages().size();

    auto doomed = takeLast();
    juce::WaitableEvent removed { true };
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::atomic<double> took { -1.0 };
    std::thread host ([&]
                      {
                          doomed.reset();
                          took = juce::Time::getMillisecondCounterHiRes() - start;
                          removed.signal(); });

    const bool returned = removed.wait (10000);
    gated.writes.open();
    host.join();
    EXPECT_TRUE (HidControlThread::waitForLinksLetGo (10000)) << "a link let go never ended";

    ASSERT_TRUE (returned) << "the removal waited for the stuck unit";
    std::cout << "[ figure   ] removal with the unit stuck took " << juce::roundToInt (took.load()) << " ms" << std::endl;
    EXPECT_LT (took.load(), 3000.0) << "the removal held the host's thread as long as the program's last-resort watchdog";

    // The write held at the door went through when it opened; nothing followed it.
    EXPECT_LE (parameterMessages().size(), writtenBefore + 1);
    EXPECT_EQ (bus.state ("A1B2")->openHandles, 0) << "the link let go never closed the unit";
}

// The hub on its own, with members that only record what they are given.
struct RecordingMember : kx7::UnitHub::Member
{
    explicit RecordingMember (int busNumber) : busId (busNumber) {}

    const void* bus() const override { return &busIds[(size_t) busId]; }

    std::vector<DeviceEntry> listUnits() override
    {
        DeviceEntry entry;
        entry.serialNumber = "bus" + juce::String (busId) + " listing " + juce::String (++listings[(size_t) busId]);
        return { entry };
    }

    void poll (const std::vector<DeviceEntry>& attached) override
    {
        const std::lock_guard<std::mutex> sl (seenLock);
        seen.push_back (attached.at (0).serialNumber);
    }

    juce::StringArray seenNow()
    {
        const std::lock_guard<std::mutex> sl (seenLock);
        return juce::StringArray (seen.data(), (int) seen.size());
    }

    int busId;
    std::vector<juce::String> seen;
    std::mutex seenLock;
    static inline int busIds[2] {};
    static inline std::atomic<int> listings[2] {};
};

TEST (UnitHub, EachPassListsEveryBusOnceForAllItsMembers)
{
    auto& hub = kx7::UnitHub::shared();
    RecordingMember first (0), second (0), elsewhere (1);

    for (auto* member : { &first, &second, &elsewhere })
        hub.join (*member);

    hub.wake();
    ASSERT_TRUE (pumpUntil ([&]
                            { return second.seenNow().size() >= 2 && elsewhere.seenNow().size() >= 2; }));

    // The first leaves last: a leave wakes the hub, whose pass for those still there lists anew.
    for (auto* member : { &elsewhere, &second, &first })
        hub.leave (*member);

    EXPECT_FALSE (hub.isRunning());

    // Members of one bus were given the same listing in each pass, and no other bus's.
    for (const auto& listing : second.seenNow())
    {
        EXPECT_TRUE (listing.startsWith ("bus0 "));
        EXPECT_TRUE (first.seenNow().contains (listing)) << listing.toStdString() << " was listed for the second member alone";
    }

    for (const auto& listing : elsewhere.seenNow())
        EXPECT_TRUE (listing.startsWith ("bus1 "));

    EXPECT_EQ (RecordingMember::listings[0].load(), first.seenNow().size());
}

// Who holds a unit is the lock's alone: an instance refused waits for the holder to let go, and
// learns of it from the lock, not from a timer.
TEST_F (PluginInstance, ALockLetGoInThisProcessIsToldToWhoeverWatches)
{
    bus.plug ("A1B2");
    const auto unitPath = juce::String (bus.state ("A1B2")->path);
    std::atomic<int> released { 0 };

    // The hub watches again afterwards, as it does from its start.
    struct HubWatchesAgain
    {
        ~HubWatchesAgain()
        {
            kx7::UnitLock::watchReleases ([]
                                          { kx7::UnitHub::shared().wake(); });
        }
    } hubWatchesAgain;

    kx7::UnitLock::watchReleases ([&]
                                  { ++released; });

    auto outcome = kx7::UnitLock::Outcome::missing;
    auto held = kx7::UnitLock::acquire (unitPath, outcome);
    ASSERT_NE (held, nullptr);
    EXPECT_EQ (kx7::UnitLock::acquire (unitPath, outcome), nullptr);
    EXPECT_EQ (outcome, kx7::UnitLock::Outcome::heldByAnotherInstance);
    EXPECT_EQ (released.load(), 0) << "a refusal is no release";

    held.reset();
    EXPECT_EQ (released.load(), 1);
}

// Another program holding the unit's lock (here the flock tool): nothing is sent, and the
// instance says why.
TEST_F (PluginInstance, AnotherProgramHoldingTheUnitKeepsTheInstanceOff)
{
    bus.plug ("A1B2");
    const auto unitPath = juce::String (bus.state ("A1B2")->path);
    // Started through the desktop driver's Program: the framework's ChildProcess closes a pipe
    // twice, which can close a file the links' threads have just opened.
    kx7desktop::Program holder;
    ASSERT_TRUE (holder.start ({ "flock", "-o", unitPath.toStdString(), "sleep", "30" },
                               juce::File ("/dev/null"), juce::File::getCurrentWorkingDirectory(), true));

    ASSERT_TRUE (pumpUntil ([&]
                            {
                                auto outcome = kx7::UnitLock::Outcome::missing;
                                return kx7::UnitLock::acquire (unitPath, outcome) == nullptr
                                       && outcome == kx7::UnitLock::Outcome::heldByAnotherProgram; }));

    auto& plugIn = newInstance();
    load (plugIn, session (1));
    plugIn.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([&]
                            { return plugIn.getHidThread().getOpenError().isNotEmpty(); }));
    EXPECT_EQ (plugIn.getHidThread().getOpenError(), "Controlled by another program");
    pumpFor (300);
    EXPECT_TRUE (log ("A1B2").empty());

    holder.terminate (0);
    ASSERT_TRUE (waitForMessages (35, 8000)) << "the unit was not taken once the other program let go";
}

TEST (StateBlockBinding, TheBindingTravelsBesideTheValuesAndOldBlocksStillLoad)
{
    AudioPluginAudioProcessor writer { std::make_unique<kx7::PluginFace>() }, reader { std::make_unique<kx7::PluginFace>() };
    auto& tree = writer.getParameterTree();
    auto* lo = tree.getParameter ("lo_left");
    lo->setValueNotifyingHost (0.7f);

    juce::MemoryBlock plain, bound;
    kx7::writeStateBlock (tree, plain);
    kx7::writeStateBlock (tree, bound, "A1B2");

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        juce::String expected;
    };

    juce::MemoryBlock hostile;
    kx7::writeStateBlock (tree, hostile, "bad\x01serial");

    for (const auto& c : { Case { "without a binding (an older block)", plain, "" },
                           Case { "with a binding", bound, "A1B2" },
                           Case { "a binding no unit could have", hostile, "" } })
    {
        juce::String serial = "stale";
        EXPECT_TRUE (kx7::readStateBlock (reader.getParameterTree(), c.block.getData(), (int) c.block.getSize(), &serial)) << c.name;
        EXPECT_EQ (serial, c.expected) << c.name;
        EXPECT_EQ (reader.getParameterTree().getParameter ("lo_left")->getValue(), lo->getValue()) << c.name;
        EXPECT_FALSE (reader.getParameterTree().copyState().hasProperty (kx7::boundUnitAttribute)) << c.name;
    }

    // A reader that knows nothing of the binding, as the one before it: the values load.
    AudioPluginAudioProcessor older { std::make_unique<kx7::PluginFace>() };
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bound.getData(), (int) bound.getSize());
    ASSERT_NE (xml, nullptr);
    older.getParameterTree().replaceState (juce::ValueTree::fromXml (*xml));
    EXPECT_EQ (older.getParameterTree().getParameter ("lo_left")->getValue(), lo->getValue());
}
} // namespace
