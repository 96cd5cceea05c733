#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstring>

/**
    The tests' own copy of the front panel's layout, written out apart from the program's table
    (ui/FrontPanelLayout.h) so that the strip and editor tests check that table entry by entry,
    and the end-to-end tests and the soak run click where a control is. Bounds in pixels of the
    panel, whose top-left corner is 0, 0. The right strip is the left one rightStripOffset pixels
    further across, its device indices rightIndexOffset higher.
*/
namespace kx7panel
{
constexpr int width = 1110;
constexpr int height = 625;
constexpr int rightStripOffset = 550;
constexpr int rightIndexOffset = 17;

struct Place
{
    const char* name;
    juce::Rectangle<int> bounds;
};

/** The left strip, by component name. */
const Place strip[] = {
    { "link", { 135, 5, 25, 25 } },
    { "presetButtonLeft", { 160, 5, 25, 25 } },
    { "preset", { 185, 5, 200, 25 } },
    { "presetButtonRight", { 385, 5, 25, 25 } },
    { "savePreset", { 410, 5, 25, 25 } },
    { "lo", { 130, 148, 100, 100 } },
    { "mid", { 230, 148, 100, 100 } },
    { "hi", { 330, 148, 100, 100 } },
    { "gain_input", { 30, 228, 100, 100 } },
    { "gain_output", { 430, 228, 100, 100 } },
    { "gain_lo", { 130, 283, 100, 100 } },
    { "gain_mid", { 230, 283, 100, 100 } },
    { "gain_hi", { 330, 283, 100, 100 } },
    { "in_button", { 55, 348, 50, 50 } },
    { "ins_button", { 455, 348, 50, 50 } },
    { "lo_switch", { 155, 388, 50, 25 } },
    { "mid_switch", { 255, 388, 50, 25 } },
    { "hi_switch", { 355, 388, 50, 25 } },
    { "divider", { 30, 423, 500, 25 } },
    { "lo_cut", { 155, 488, 100, 100 } },
    { "hi_cut", { 315, 488, 100, 100 } },
    { "lo_cut_switch", { 180, 593, 50, 25 } },
    { "hi_cut_switch", { 340, 593, 50, 25 } },
};

/** The editor's own controls, by component name. */
const Place editor[] = {
    { "dual_mono_button", { 480, 128, 50, 50 } },
    { "stereo_button", { 530, 128, 50, 50 } },
    { "mid_side_button", { 580, 128, 50, 50 } },
    { "sync_button", { 640, 5, 25, 25 } },
    { "device", { 480, 5, 160, 25 } },
    { "leftTitle", { 30, 28, 500, 100 } },
    { "rightTitle", { 580, 28, 500, 100 } },
};

template <size_t n>
juce::Rectangle<int> boundsOf (const Place (&table)[n], const char* name)
{
    for (const auto& place : table)
        if (std::strcmp (place.name, name) == 0)
            return place.bounds;

    jassertfalse;
    return {};
}

/** Where a click on a control goes: a knob is grabbed at its dial's centre, 50 across and 37 down
    its bounds (its value text is below); anything else in its middle. */
template <size_t n>
juce::Point<int> centreOf (const Place (&table)[n], const char* name)
{
    const auto b = boundsOf (table, name);
    return b.getWidth() == 100 && b.getHeight() == 100 ? b.getPosition() + juce::Point<int> (50, 37) : b.getCentre();
}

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
    int index; // the left channel's device index
};

/** The knobs and switches of a strip, with the device index of the left one's. */
const Control knobs[] = {
    { "lo", 0 },
    { "mid", 1 },
    { "hi", 2 },
    { "gain_lo", 3 },
    { "gain_mid", 4 },
    { "gain_hi", 5 },
    { "gain_input", 6 },
    { "gain_output", 7 },
    { "lo_cut", 8 },
    { "hi_cut", 9 },
};

const Control switches[] = {
    { "in_button", 10 },
    { "ins_button", 11 },
    { "lo_switch", 12 },
    { "mid_switch", 13 },
    { "hi_switch", 14 },
    { "lo_cut_switch", 15 },
    { "hi_cut_switch", 16 },
};

/** The centre of a knob or switch of the left strip, by its stem ("gain_lo", "lo_switch"). */
inline juce::Point<int> leftCentreOf (const char* stem) { return centreOf (strip, stem); }

// Dual mono, stereo, mid/side.
const juce::Point<int> stereoModeButtons[] = { centreOf (editor, "dual_mono_button"), centreOf (editor, "stereo_button"), centreOf (editor, "mid_side_button") };
const juce::Point<int> syncButton = centreOf (editor, "sync_button");
const juce::Rectangle<int> syncButtonArea = boundsOf (editor, "sync_button");
const juce::Point<int> deviceSelector = centreOf (editor, "device");

/** The centre of row n of the device selector's open menu (row 0 is "None"). */
inline juce::Point<int> deviceMenuRow (int n) { return { deviceSelector.x, 30 + n * 25 + 14 }; }

// The preset row of the left strip: reset, step left, step right, save.
const juce::Point<int> presetResetButton = centreOf (strip, "link");
const juce::Point<int> presetLeftButton = centreOf (strip, "presetButtonLeft");
const juce::Point<int> presetRightButton = centreOf (strip, "presetButtonRight");
const juce::Point<int> presetSaveButton = centreOf (strip, "savePreset");
} // namespace kx7panel
