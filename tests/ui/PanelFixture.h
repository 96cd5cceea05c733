#pragma once

#include "device/DeviceFixture.h"
#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"
#include "support/PresetText.h"
#include "support/ScratchFolder.h"
#include "ui/ChannelPanel.h"

/** The editor's background behind the panels, so that a snapshot looks as the window does. */
struct PanelParent final : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF2B2B2B)); }
};

/** Both channel strips in a plain parent of the window's size, with presets in a folder of the
    test's own and the control thread talking to a simulated unit. */
struct PanelFixture : DeviceFixture
{
    ScratchFolder presets { "kx7-panel-presets" };
    const juce::File presetFolder = presets.folder;
    PanelParent parent;
    std::unique_ptr<ChannelPanel> left, right;
    std::vector<juce::String> saveFailures;

    void SetUp() override
    {
        DeviceFixture::SetUp();
        parent.setSize (1110, 625);
    }

    void TearDown() override
    {
        right = nullptr;
        left = nullptr;
        DeviceFixture::TearDown();
    }

    /** As the editor builds them: left first, set up, then laid out. */
    void makePanels (kx7::UnitSession* unitSession)
    {
        left = std::make_unique<ChannelPanel> (tree(), kx7::leftChannel, presetFolder);
        right = std::make_unique<ChannelPanel> (tree(), kx7::rightChannel, presetFolder);

        for (auto* panel : { left.get(), right.get() })
        {
            panel->showSaveFailure = [this] (const juce::String& message)
            { saveFailures.push_back (message); };
            panel->setUpControls (nullptr, nullptr, &parent, unitSession);
        }

        left->layOut (0);
        right->layOut (550);
    }

    /** Each channel takes its first preset, as the program's window has them do at its start
        with no unit. */
    void takeFirstPresets()
    {
        left->takeFirstPreset();
        right->takeFirstPreset();
    }

    /** A preset file whose gain_lo is the given value; the other values differ from the defaults. */
    void writePreset (const juce::String& name, float gainLo)
    {
        ASSERT_TRUE (presetFolder.getChildFile (name + ".preset").replaceWithText (presetText (gainLo)));
    }

    /** Waits until everything posted to the message loop so far has been delivered (the box
        notifications, clicks): the loop delivers in order, so a message posted now comes last. */
    static void drainMessages()
    {
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered]
                                         { *delivered = true; });
        EXPECT_TRUE (pumpUntil ([delivered]
                                { return *delivered; }));
    }

    /** Opens the unit as one that holds what the screen shows (as a unit sent these values
        earlier would), and waits until its state has been taken over: each open starts from the
        unit's own state. */
    void openUnitHoldingTheScreen()
    {
        for (int k = 0; k < wire::numParameters; ++k)
            bus.turn ("A1B2", k, bridge().currentStep (k));

        openUnit(); // waits until the unit's state has been taken over
    }

    /** Both strips set up as the program starts with no unit (each takes its first preset), then the unit opened,
        holding what the screen shows; the unit's log starts empty from here. */
    void startUp (kx7::UnitSession* unitSession)
    {
        makePanels (unitSession);
        takeFirstPresets();
        drainMessages();
        openUnitHoldingTheScreen();
        receivedBeforeMarker();
        bus.clearLog ("A1B2");
    }

    /** Sends a report that nothing else sends and waits for it: whatever the unit received before
        it is everything the actions before the marker sent. Returns the reports before it, leaving
        out the markers of earlier calls. */
    std::vector<std::pair<int, int>> receivedBeforeMarker()
    {
        static constexpr int markerIndex = 36, markerStep = 40;

        const auto isMarker = [] (const std::pair<int, int>& r)
        { return r.first == markerIndex && r.second == markerStep; };

        const auto markers = [&]
        {
            const auto all = received();
            return std::count_if (all.begin(), all.end(), isMarker);
        };

        const auto earlier = markers();
        hid().enqueue ({ markerIndex, (float) markerStep, 0 });
        EXPECT_TRUE (pumpUntil ([&]
                                { return markers() > earlier; }));

        std::vector<std::pair<int, int>> result;
        auto seen = 0;

        for (const auto& r : received())
        {
            if (isMarker (r) && seen++ == earlier)
                break;

            if (! isMarker (r))
                result.push_back (r);
        }

        return result;
    }

    /** The set-value reports with their arrival times in microseconds. */
    std::vector<std::pair<int, juce::int64>> receivedTimes()
    {
        std::vector<std::pair<int, juce::int64>> result;

        for (const auto& entry : log())
            if (entry.bytes.size() == 3 && entry.bytes[0] == 0x02 && entry.bytes[1] != 0xff)
                result.emplace_back (entry.bytes[1], (juce::int64) entry.timeUs);

        return result;
    }

    static std::vector<int> indices (const std::vector<std::pair<int, int>>& reports)
    {
        std::vector<int> result;

        for (const auto& r : reports)
            result.push_back (r.first);

        return result;
    }

    static std::vector<int> channelIndices (int first)
    {
        std::vector<int> result;

        for (int i = 0; i < kx7::numChannelParameters; ++i)
            result.push_back (first + i);

        return result;
    }
};
