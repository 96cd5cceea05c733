#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstring>

/**
    Where the front panel's controls are, for the end-to-end tests and the soak run that click the
    shipped program: centres in pixels of the panel, whose top-left corner is 0, 0. They follow
    the layout tables (a knob's centre is 50 across and 37 down its bounds; ChannelPanel::layOut
    for the switches). The right strip is the left one rightStripOffset pixels further across,
    its device indices rightIndexOffset higher.
*/
namespace kx7panel
{
constexpr int width = 1110;
constexpr int height = 625;
constexpr int rightStripOffset = 550;
constexpr int rightIndexOffset = 17;

/** The panel's top-left corner on screen, for a window at x, y of this size: the panel fills the
    window below its title bar, and any frame is the same on every side. */
inline juce::Point<int> originInWindow (int x, int y, int windowWidth, int windowHeight)
{
    const auto frame = (windowWidth - width) / 2;
    return { x + frame, y + windowHeight - frame - height };
}

struct Control
{
    const char* name;
    juce::Point<int> centre; // on the left strip
    int index;               // the left channel's device index
};

const Control knobs[] = {
    { "lo", { 180, 185 }, 0 },
    { "mid", { 280, 185 }, 1 },
    { "hi", { 380, 185 }, 2 },
    { "gain_lo", { 180, 320 }, 3 },
    { "gain_mid", { 280, 320 }, 4 },
    { "gain_hi", { 380, 320 }, 5 },
    { "gain_input", { 80, 265 }, 6 },
    { "gain_output", { 480, 265 }, 7 },
    { "lo_cut", { 205, 525 }, 8 },
    { "hi_cut", { 365, 525 }, 9 },
};

const Control switches[] = {
    { "in_button", { 80, 373 }, 10 },
    { "ins_button", { 480, 373 }, 11 },
    { "lo_switch", { 180, 400 }, 12 },
    { "mid_switch", { 280, 400 }, 13 },
    { "hi_switch", { 380, 400 }, 14 },
    { "lo_cut_switch", { 205, 605 }, 15 },
    { "hi_cut_switch", { 365, 605 }, 16 },
};

/** The centre of a knob or switch of the left strip, by its stem ("gain_lo", "lo_switch"). */
inline juce::Point<int> leftCentreOf (const char* stem)
{
    for (const auto& knob : knobs)
        if (std::strcmp (knob.name, stem) == 0)
            return knob.centre;

    for (const auto& button : switches)
        if (std::strcmp (button.name, stem) == 0)
            return button.centre;

    jassertfalse;
    return {};
}

// Dual mono, stereo, mid/side.
const juce::Point<int> stereoModeButtons[] = { { 505, 153 }, { 555, 153 }, { 605, 153 } };
const juce::Point<int> syncButton { 652, 17 };
const juce::Rectangle<int> syncButtonArea { 640, 5, 25, 25 };
const juce::Point<int> deviceSelector { 560, 17 };

/** The centre of row n of the device selector's open menu (row 0 is "None"). */
inline juce::Point<int> deviceMenuRow (int n) { return { deviceSelector.x, 30 + n * 25 + 14 }; }

// The preset row of the left strip: reset, step left, step right, save.
const juce::Point<int> presetResetButton { 147, 17 };
const juce::Point<int> presetLeftButton { 172, 17 };
const juce::Point<int> presetRightButton { 397, 17 };
const juce::Point<int> presetSaveButton { 422, 17 };
} // namespace kx7panel
