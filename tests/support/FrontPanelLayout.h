#pragma once

#include "ui/FrontPanelLayout.h"

/**
    Where the end-to-end tests and the soak run click on the front panel: the points come from the
    program's own layout table (ui/FrontPanelLayout.h), so a control moved there is clicked where it
    now is. The table itself is checked in tests/ui/FrontPanelLayoutTests.cpp. Points are in pixels
    of the panel, whose top-left corner is 0, 0.
*/
namespace kx7panel
{
using frontPanel::height;
using frontPanel::rightStripOffset;
using frontPanel::width;

/** Where a click on a control goes: a knob is grabbed at its dial's centre, 50 across and 37 down
    its bounds (its value text is below); anything else in its middle. */
template <size_t n>
juce::Point<int> centreOf (const frontPanel::Place (&table)[n], const juce::String& name)
{
    const auto b = frontPanel::boundsOf (table, name);
    return b.getWidth() == 100 && b.getHeight() == 100 ? b.getPosition() + juce::Point<int> (50, 37) : b.getCentre();
}

/** The panel's top-left corner on screen, for a window at x, y of this size: the panel fills the
    window below its title bar, and any frame is the same on every side. */
inline juce::Point<int> originInWindow (int x, int y, int windowWidth, int windowHeight)
{
    const auto frame = (windowWidth - width) / 2;
    return { x + frame, y + windowHeight - frame - height };
}

/** The centre of a knob or switch of the left strip, by its stem ("gain_lo", "lo_switch"). */
inline juce::Point<int> leftCentreOf (const juce::String& stem) { return centreOf (frontPanel::strip, stem); }

// Dual mono, stereo, mid/side.
const juce::Point<int> stereoModeButtons[] = { centreOf (frontPanel::editor, "dual_mono_button"), centreOf (frontPanel::editor, "stereo_button"),
                                               centreOf (frontPanel::editor, "mid_side_button") };
const juce::Point<int> syncButton = centreOf (frontPanel::editor, "sync_button");
const juce::Rectangle<int> syncButtonArea = frontPanel::boundsOf (frontPanel::editor, "sync_button");
const juce::Point<int> deviceSelector = centreOf (frontPanel::editor, "device");

/** The centre of row n of the device selector's open menu (row 0 is "None"). */
inline juce::Point<int> deviceMenuRow (int n) { return { deviceSelector.x, 30 + n * 25 + 14 }; }

// The preset row of the left strip: reset, step left, step right, save.
const juce::Point<int> presetResetButton = centreOf (frontPanel::strip, "link");
const juce::Point<int> presetLeftButton = centreOf (frontPanel::strip, "presetButtonLeft");
const juce::Point<int> presetRightButton = centreOf (frontPanel::strip, "presetButtonRight");
const juce::Point<int> presetSaveButton = centreOf (frontPanel::strip, "savePreset");
} // namespace kx7panel
