#pragma once

#include <juce_core/juce_core.h>

/** A channel preset in which every value differs from the defaults, gain_lo as given; extra goes
    in front of the values (a comment to pad it, an element to add). */
inline juce::String presetText (float gainLo = -10.0f, const juce::String& extra = {})
{
    return "<VeltraneEqualizer>" + extra + "<PARAM id=\"gain_hi\" value=\"2.5\"/><PARAM id=\"gain_input\" value=\"-3\"/>"
           + "<PARAM id=\"gain_lo\" value=\"" + juce::String (gainLo) + "\"/><PARAM id=\"gain_mid\" value=\"0.5\"/>"
           + "<PARAM id=\"gain_output\" value=\"7\"/><PARAM id=\"hi_cut\" value=\"12500\"/>"
             "<PARAM id=\"hi\" value=\"15580\"/><PARAM id=\"lo_cut\" value=\"44\"/>"
             "<PARAM id=\"lo\" value=\"63\"/><PARAM id=\"mid\" value=\"1032\"/>"
             "<PARAM id=\"in_button\" value=\"1\"/><PARAM id=\"ins_button\" value=\"1\"/>"
             "<PARAM id=\"lo_switch\" value=\"1\"/><PARAM id=\"mid_switch\" value=\"1\"/>"
             "<PARAM id=\"hi_switch\" value=\"1\"/><PARAM id=\"lo_cut_switch\" value=\"1\"/>"
             "<PARAM id=\"hi_cut_switch\" value=\"1\"/></VeltraneEqualizer>";
}
