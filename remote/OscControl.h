#pragma once

#include "model/ParameterCatalogue.h"
#include "model/UnitSession.h"

#include <juce_osc/juce_osc.h>

#include <vector>

namespace remote
{
/**
    What a paired OSC surface and the program say to each other: the program's side, with no
    transport in it. A message read from a surface is carried out through the session's
    operations, as a browser's is (PanelProtocol), and the values a surface is told are read from
    the parameter tree.

    The addresses, under prefix:
    - /kx7/<parameter id> with one number (int or float) in the parameter's own unit, as kx7ctl
      and the presets take it: dB, Hz, 0/1. A knob goes to its legal step nearest the number,
      which keeps it in range, since a surface's fader is continuous.
    - /kx7/norm/<parameter id> with one number from 0 to 1 (clamped), over the parameter's range
      as the desktop's knob and a host normalise it; a knob then goes to its nearest legal step.
    - A switch is on for 0.5 and above, in either form. A stereo mode (dual_mono_button,
      stereo_button, mid_side_button) is chosen by 0.5 and above; below, nothing changes, since
      a mode is chosen, never switched off alone.
    - /kx7/sync with one number: sync on for 0.5 and above, off below.
    - /kx7/state, whatever its arguments: answered with every parameter's value, as changes().

    The address of a parameter message may be an OSC pattern (?, *, [abc], [!a-z], {foo,bar}):
    every parameter whose address it matches is set, in the catalogue's order. A pattern that
    matches more than one stereo mode chooses none of them. /kx7/sync and /kx7/state are taken
    only as written.

    Anything else changes nothing and is answered with nothing: another address, a parameter
    that does not exist, no argument or more than one, a string or a blob, a number that is not
    finite, and a pattern too costly to match (see maxPatternLength).

    Message thread only: it reads and sets the parameter tree.
*/
class OscControl final
{
public:
    explicit OscControl (kx7::UnitSession& session);

    /** Carries out one message from a paired surface. Returns what goes back to that surface
        alone: the answer to /kx7/state, otherwise nothing. Never throws. */
    std::vector<juce::OSCMessage> apply (const juce::OSCMessage& message);

    /** What tells a surface these parameters' values (ids; an unknown one is left out): for
        each, /kx7/<id> in its own unit and /kx7/norm/<id> from 0 to 1, both as floats, a
        switch's and a mode's too (0 or 1). */
    std::vector<juce::OSCMessage> changes (const juce::StringArray& parameterIds);

    static constexpr const char* prefix = "/kx7/";

    /** The longest pattern taken, and the most of '*', '{' and '[' in one. JUCE's matcher tries
        every way a pattern can match, which grows as a power of their count; a surface's
        patterns ("/kx7/gain_*_{left,right}") stay far below both. */
    static constexpr int maxPatternLength = 128;
    static constexpr int maxPatternBranches = 3;

private:
    /** A parameter address a pattern is matched against. */
    struct Target
    {
        juce::OSCAddress address;
        const kx7::ParameterInfo* row;
        bool normalised;
    };

    void set (const kx7::ParameterInfo& row, bool normalised, float number);

    kx7::UnitSession& session;
    std::vector<Target> targets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscControl)
};
} // namespace remote
