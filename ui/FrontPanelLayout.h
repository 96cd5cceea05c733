#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Where every control of the front panel sits: the one table the channel strips and the editor
    lay themselves out from. Controls are found by their component names. The strips' rows are
    for the left strip; the right strip is the same moved rightStripOffset pixels across.
*/
namespace frontPanel
{
constexpr int width = 1110;
constexpr int height = 625;
constexpr int rightStripOffset = 550;

struct Place
{
    const char* name;
    juce::Rectangle<int> bounds;
};

/** One channel strip: its preset row, knobs, switches and the divider, on the left. */
inline const Place strip[] = {
    { "link", { 135, 5, 25, 25 } },
    { "presetButtonLeft", { 160, 5, 25, 25 } },
    { "preset", { 185, 5, 200, 25 } },
    { "presetButtonRight", { 385, 5, 25, 25 } },
    { "savePreset", { 410, 5, 25, 25 } },
    { "lo", { 130, 148, 100, 100 } },
    { "mid", { 230, 148, 100, 100 } },
    { "hi", { 330, 148, 100, 100 } },
    { "gain_lo", { 130, 283, 100, 100 } },
    { "gain_mid", { 230, 283, 100, 100 } },
    { "gain_hi", { 330, 283, 100, 100 } },
    { "gain_input", { 30, 228, 100, 100 } },
    { "gain_output", { 430, 228, 100, 100 } },
    { "lo_cut", { 155, 488, 100, 100 } },
    { "hi_cut", { 315, 488, 100, 100 } },
    { "in_button", { 55, 348, 50, 50 } },
    { "ins_button", { 455, 348, 50, 50 } },
    { "lo_switch", { 155, 388, 50, 25 } },
    { "mid_switch", { 255, 388, 50, 25 } },
    { "hi_switch", { 355, 388, 50, 25 } },
    { "divider", { 30, 423, 500, 25 } },
    { "lo_cut_switch", { 180, 593, 50, 25 } },
    { "hi_cut_switch", { 340, 593, 50, 25 } },
};

/** The editor's own controls, between and above the strips. */
inline const Place editor[] = {
    { "leftTitle", { 30, 28, 500, 100 } },
    { "rightTitle", { 580, 28, 500, 100 } },
    { "device", { 480, 5, 160, 25 } },
    { "sync_button", { 640, 5, 25, 25 } },
    { "dual_mono_button", { 480, 128, 50, 50 } },
    { "stereo_button", { 530, 128, 50, 50 } },
    { "mid_side_button", { 580, 128, 50, 50 } },

    // A plug-in's line about its unit (offline, held elsewhere), under the selector, between
    // the two titles' pictures.
    { "unit_status", { 370, 40, 370, 20 } },
};

/** The place of the named control in a table; an unknown name is a fault in the table. */
template <size_t n>
juce::Rectangle<int> boundsOf (const Place (&table)[n], const juce::String& name)
{
    for (const auto& place : table)
        if (name == place.name)
            return place.bounds;

    jassertfalse;
    return {};
}

/** Lays each control out from the table by its name, moved x pixels across. */
template <size_t n>
void place (const Place (&table)[n], std::initializer_list<juce::Component*> controls, int x = 0)
{
    for (auto* control : controls)
        control->setBounds (boundsOf (table, control->getName()).translated (x, 0));
}
} // namespace frontPanel
