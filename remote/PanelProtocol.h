#pragma once

#include "model/ParameterCatalogue.h"
#include "model/UnitSession.h"
#include "presets/PresetStore.h"

#include <juce_core/juce_core.h>

namespace remote
{
/**
    What a paired browser and the program say to each other about the front panel, as JSON text
    (remote/web/PROTOCOL.md): the program's side. It reads the session and calls the session's
    operations, and nothing below them, so a browser's knob takes the same way to the unit as the
    desktop's: a parameter set as a whole gesture, which the bridge sends.

    Message thread only: it reads and sets the parameter tree.
*/
class PanelProtocol final
{
public:
    /** The panel of session; channel presets from presetFolders. */
    PanelProtocol (kx7::UnitSession& session, const PresetFolders& presetFolders);

    /** The first message a browser gets: every parameter with its legal steps and their texts
        (knobs), its value and text; the unit's status, sync, and each channel's presets. */
    juce::String hello();

    /** The values of these parameters (ids), as a browser takes them. */
    juce::String values (const juce::StringArray& ids);

    /** The unit's status, and whether sync is on. */
    juce::String status();
    juce::String sync();

    /** Each channel's presets, and the preset each holds as far as the browsers know. */
    juce::String presetList();

    /** What a browser asked for: carried out through the session, or refused. */
    struct Outcome
    {
        Outcome (bool isDone, juce::String reason) : done (isDone),
                                                     why (std::move (reason)) {}

        bool done = false;
        juce::String why; // when refused: what was wrong with the message

        /** The parameters whose values the sender is told now, changed or not (a set of a
            parameter, a mode message: the page shows what they hold after its move). */
        juce::StringArray answer;

        /** Whether every browser is to be told the sync (a sync message) or the presets (a
            preset loaded). */
        bool syncToTell = false;
        bool presetsToTell = false;
    };

    /** Carries out one message from a browser: set (a knob's step value or a switch's 0/1), mode,
        sync, preset (by name, or the previous or next one). Anything else, or a value that is no
        legal step of its parameter, changes nothing. */
    Outcome apply (const juce::String& message);

    /** The text the desktop shows for a parameter's value (its own unit: dB, Hz, on/off). */
    static juce::String textOf (juce::RangedAudioParameter& parameter, float value);

    /** A knob's legal values, one per raw step, lowest first; empty for a switch. */
    static juce::Array<float> stepsOf (const kx7::ParameterInfo& row);

    /** Longest message a browser may send. */
    static constexpr int maxMessageBytes = 4096;

private:
    Outcome set (const juce::String& id, const juce::var& value);
    Outcome loadPreset (const juce::String& channel, const juce::var& name, const juce::var& move);
    juce::var presetsObject();
    juce::var statusObject();

    kx7::UnitSession& session;
    PresetStore presets;
    juce::String shownPreset[2]; // the preset each channel last loaded from a browser
};
} // namespace remote
