// What the run's user does at the program: drags, clicks, presets loaded and saved.

#include "SoakRun.h"

namespace kx7soak
{
namespace
{
    std::vector<int> channelIndices (bool right)
    {
        std::vector<int> indices;

        for (int i = 0; i < rightIndexOffset; ++i)
            indices.push_back (i + (right ? rightIndexOffset : 0));

        return indices;
    }

    const char* const presetNames[] = { "Soak Warm", "Soak Bright", "Soak 2", "Soak 10", "Soak Flat" };
} // namespace

void SoakRun::knobDrag()
{
    const auto& knob = knobs[(size_t) uniform (0, (int) std::size (knobs) - 1)];
    const auto right = uniform (0, 1) == 1;
    const auto dy = uniform (6, 60) * (uniform (0, 1) == 1 ? 1 : -1);
    const auto start = monotonicUs();
    panel.drag (leftCentreOf (knob.name) + juce::Point<int> (right ? rightStripOffset : 0, 0), dy);
    actions.touched (Touch::Side::user, start, { knob.index + (right ? rightIndexOffset : 0) });
    actions.add (start, "user", juce::String ("drag ") + knob.name + (right ? " right " : " left ") + juce::String (dy));
    ++counts.knobDrags;
}

void SoakRun::switchClick()
{
    const auto& s = switches[(size_t) uniform (0, (int) std::size (switches) - 1)];
    const auto right = uniform (0, 1) == 1;
    const auto start = monotonicUs();
    switchClickTimes.emplace_back (start, s.index + (right ? rightIndexOffset : 0));
    panel.click (leftCentreOf (s.name) + juce::Point<int> (right ? rightStripOffset : 0, 0));
    actions.touched (Touch::Side::user, start, { s.index + (right ? rightIndexOffset : 0) });
    actions.add (start, "user", juce::String ("click ") + s.name + (right ? " right" : " left"));
    ++counts.switchClicks;
}

void SoakRun::stereoModeClick()
{
    const auto mode = uniform (0, 2);
    const auto start = monotonicUs();
    panel.click (stereoModeButtons[mode]);

    // The three mode indices; stereo also copies the left channel onto the right one.
    std::vector<int> changed { 34, 35, 36 };

    if (mode == 1)
        for (int i = 0; i < rightIndexOffset; ++i)
            changed.push_back (rightIndexOffset + i);

    actions.touched (Touch::Side::user, start, changed);
    actions.add (start, "user", juce::String ("click ") + (mode == 0 ? "dual-mono" : mode == 1 ? "stereo"
                                                                                               : "mid-side"));
    ++counts.stereoModeClicks;
}

void SoakRun::toggleSync()
{
    const auto start = monotonicUs();
    panel.click (syncButton);
    actions.add (start, "user", "click sync");
    ++counts.syncToggles;
}

void SoakRun::presetLoad()
{
    const juce::Point<int> buttons[] = { presetResetButton, presetLeftButton, presetRightButton };
    const char* const names[] = { "preset-reset", "preset-step-left", "preset-step-right" };
    const auto right = uniform (0, 1) == 1;
    const auto which = uniform (0, 2);
    const auto from = monotonicUs();
    const auto firstIndex = right ? rightIndexOffset : 0;

    panel.click (buttons[which] + juce::Point<int> (right ? rightStripOffset : 0, 0));
    actions.touched (Touch::Side::user, from, channelIndices (right));
    actions.add (from, "user", juce::String ("click ") + names[which] + (right ? " right" : " left"));
    ++counts.presetLoads;

    // The channel goes out whole (or is dropped, with the unit out): its first control shows it.
    if (journal->waitFor (
            from, [firstIndex] (const JournalEvent& e)
            { return (e.kind == JournalEvent::Kind::queued || e.kind == JournalEvent::Kind::dropped) && e.index == firstIndex; },
            3000))
        ++counts.presetLoadsSeen;
}

void SoakRun::presetSave()
{
    const auto right = uniform (0, 1) == 1;
    const juce::String name = presetNames[uniform (0, (int) std::size (presetNames) - 1)];
    const auto target = presetFolder.getChildFile (name + ".preset");
    const auto before = inode (target);
    const auto start = monotonicUs();
    ++counts.presetSaves;

    panel.rest();
    panel.click (presetSaveButton + juce::Point<int> (right ? rightStripOffset : 0, 0));
    const auto dialog = desktop::waitForReadyWindowTitled (saveDialogTitle, scratch, 6000);

    if (! dialog.has_value())
    {
        actions.add (start, "user", juce::String ("save ") + (right ? "right" : "left") + ": the dialog did not open");
        return;
    }

    // Click into its file name box, replace whatever is there, and press Return.
    const auto g = desktop::geometry (*dialog);
    desktop::click ({ g.getCentreX(), g.getBottom() - 65 });
    desktop::key ("ctrl+a");
    desktop::type (name);
    desktop::key ("Return");

    // A name that is taken is replaced after the program asks.
    const auto deadline = monotonicUs() + 6000000;
    bool asked = false;

    while (monotonicUs() < deadline && ! interrupted() && inode (target) == before)
    {
        if (const auto ids = desktop::windowsTitled (replaceDialogTitle); ! asked && ! ids.isEmpty())
        {
            // Return is its Replace button's key, pressed once it is ready for it.
            asked = true;

            if (desktop::waitUntilReady (ids[0], scratch, true, 4000))
                desktop::key ("Return");
        }

        sleepMs (100);
    }

    const auto written = inode (target) != before && target.existsAsFile();
    actions.add (start, "user", juce::String ("save ") + (right ? "right \"" : "left \"") + name + "\"" + (asked ? " replacing" : "") + (written ? " written" : " not written"));

    // Saving reloads the channel from the file it wrote.
    if (written)
        actions.touched (Touch::Side::user, start, channelIndices (right));

    if (written)
    {
        ++counts.presetSavesDone;
        counts.presetReplaces += asked ? 1 : 0;
    }

    closeStrayWindows();
}

/** A dialog or menu left open would swallow every later click: closes it as a user would. */
void SoakRun::closeStrayWindows()
{
    panel.rest();
    sleepMs (250);

    for (int attempt = 0; attempt < 4 && desktop::windowsOf (app.getPid()).size() > restingWindowCount; ++attempt)
    {
        desktop::key ("Escape");
        ++counts.strayWindowsClosed;
        sleepMs (500);
    }
}

void SoakRun::probeWindow()
{
    ++counts.windowProbes;

    if (desktop::xdotool ({ "getwindowname", panel.window.toStdString() }) != appTitle)
        ++counts.windowProbeFailures;
}

/** One action of the user's, at random. A save takes seconds, so none starts near the end. */
void SoakRun::act (bool timeForASave)
{
    const auto roll = uniform (0, 99);

    if (roll < 34)
        knobDrag();
    else if (roll < 64)
        switchClick();
    else if (roll < 72)
        stereoModeClick();
    else if (roll < 77)
        toggleSync();
    else if (roll < 93 || ! timeForASave)
        presetLoad();
    else
        presetSave();
}
} // namespace kx7soak
