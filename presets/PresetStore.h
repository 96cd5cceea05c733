#pragma once

#include "model/ChannelParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

/** The value texts of one channel's 17 parameters, in the order of kx7::channelStems(). */
struct PresetValues
{
    std::array<juce::String, kx7::numChannelParameters> values;
};

/**
    The presets of one channel strip: small XML files in a folder shared by both channels.

    A preset carries no channel, so one saved from the left channel loads into the right one. The
    store remembers the preset it last loaded or saved, so that a channel can step through the
    folder and reload its preset. It never talks to the unit.
*/
class PresetStore final
{
public:
    /** Keeps presets in the folder chosen by defaultPresetFolder(). */
    explicit PresetStore (juce::AudioProcessorValueTreeState& state);

    /** Keeps presets in the given folder, creating it if needed (tests, other tools). */
    PresetStore (juce::AudioProcessorValueTreeState& state, const juce::File& folder);

    //==============================================================================
    /** The sub-folder that holds the presets inside a documents folder. */
    static juce::File presetFolderIn (const juce::File& documentsFolder);

    /** The folder under commonDocuments if it can be created and written, otherwise the one
        under userDocuments. Creates the folder it picks. */
    static juce::File choosePresetFolder (const juce::File& commonDocuments, const juce::File& userDocuments);

    /** The shared documents folder where it can be written, otherwise the user's own. */
    static juce::File defaultPresetFolder();

    /** The preset name of a file path: the file name without its last extension, or the whole
        file name when it has no extension or only starts with a dot. */
    static juce::String presetNameOfPath (const juce::String& path);

    //==============================================================================
    /** The names of the presets in the folder, sorted case-insensitively in natural order
        ("Vocal 2" before "Vocal 10"). The preset box and the stepping use this order. */
    juce::StringArray listPresetNames() const;

    /** The channel's current values as the parameter tree holds them. */
    PresetValues readChannelValues (const juce::String& channelName) const;

    /** The preset document of the channel's current setting. */
    juce::ValueTree buildPresetTree (const juce::String& channelName) const;

    /** Writes the channel's current setting as preset name, replacing a preset of that name.
        The name becomes current even if the write fails; the result tells why it failed. */
    juce::Result savePreset (const juce::String& name, const juce::String& channelName);

    /** Reads preset name into the channel's 17 parameters. Returns false, changing nothing,
        when the file is missing, too large, not a plain preset document, or unreadable. */
    bool loadPreset (const juce::String& name, const juce::String& channelName);

    /** A preset file's value texts, in the order of kx7::channelStems(); nothing for a stem the
        file has no value for. */
    using StoredValues = std::array<std::optional<juce::String>, kx7::numChannelParameters>;

    /** The value texts of preset name, read as a load reads them and without touching the
        parameters; nothing when a load would return false. */
    std::optional<StoredValues> readStoredValues (const juce::String& name) const;

    /** The second half of a load: puts the values into the channel's parameters, each as its
        parameter takes it (a missing or unreadable one as 0), and makes name the current preset. */
    void applyStoredValues (const juce::String& name, const StoredValues& values, const juce::String& channelName);

    /** Load the previous, next or current preset of the list; each returns the loaded preset's
        index in the list just read, or -1 when there was nothing to load. */
    int loadPreviousPreset (const juce::String& channelName);
    int loadNextPreset (const juce::String& channelName);
    int reloadCurrentPreset (const juce::String& channelName);

    /** A plain decimal number ("-2.5", "12000.0", "1e3"), with nothing around it: the only
        values a preset writes. */
    static bool isStoredNumber (const juce::String& text);

    /** The file that holds preset name. */
    juce::File getPresetFile (const juce::String& name) const;

    /** Presets are a few hundred bytes; anything larger is not one and is not read. */
    static constexpr juce::int64 maxPresetFileBytes = 16 * 1024;

    //==============================================================================
    const juce::File presetFolder;
    const juce::String fileExtension { "preset" };

    /** The preset last loaded or saved on this channel; empty at first. */
    juce::Value currentPresetName;

private:
    enum class Step
    {
        previous,
        next,
        current
    };

    int loadByStep (Step step, const juce::String& channelName);

    juce::AudioProcessorValueTreeState& parameterState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetStore)
};
