#pragma once

#include "PresetLocations.h"

#include "model/ChannelParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <optional>

/** The value texts of one channel's 17 parameters, in the order of kx7::channelStems(). */
struct PresetValues
{
    std::array<juce::String, kx7::numChannelParameters> values;
};

/**
    The presets of one channel strip: small XML files in the folders shared by both channels.

    A preset carries no channel, so one saved from the left channel loads into the right one. The
    store remembers the preset it last loaded or saved, so that a channel can step through the
    list and reload its preset. It never talks to the unit.
*/
class PresetStore final
{
public:
    /** Keeps presets in the folders given by defaultPresetFolder(). */
    explicit PresetStore (juce::AudioProcessorValueTreeState& state);

    /** Keeps presets in the given folders, or in one folder given alone (tests, other tools).
        Creates nothing until a preset is saved. */
    PresetStore (juce::AudioProcessorValueTreeState& state, const PresetFolders& folders);

    //==============================================================================
    /** The shared preset folder, inside the documents folder shared by all users, and the
        user's own: inside their documents folder on Linux, beside the settings file on Windows
        (presetFoldersOfThisSystem, in PresetLocations.h). */
    static PresetFolders defaultPresetFolder();

    /** The preset name of a file path: the file name without its last extension, or the whole
        file name when it has no extension or only starts with a dot. */
    static juce::String presetNameOfPath (const juce::String& path);

    //==============================================================================
    /** The names of the presets in both folders, each once, sorted case-insensitively in natural
        order ("Vocal 2" before "Vocal 10"). The preset box and the stepping use this order. */
    juce::StringArray listPresetNames() const;

    /** The channel's current values as the parameter tree holds them. */
    PresetValues readChannelValues (const juce::String& channelName) const;

    /** The preset document of the channel's current setting. */
    juce::ValueTree buildPresetTree (const juce::String& channelName) const;

    /** Writes the channel's current setting as preset name into saveFileOf (name), creating its
        folder if needed, so that the listed preset of that name is the one just written. The
        name becomes current even if the write fails; the result tells why it failed. */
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
        parameter takes it (kx7::valueFromStoredText, as a session's: a missing value, or one
        that is not a number, as the parameter's default), and makes name the current preset. */
    void applyStoredValues (const juce::String& name, const StoredValues& values, const juce::String& channelName);

    /** Load the previous, next or current preset of the list; each returns the loaded preset's
        index in the list just read, or -1 when there was nothing to load. */
    int loadPreviousPreset (const juce::String& channelName);
    int loadNextPreset (const juce::String& channelName);
    int reloadCurrentPreset (const juce::String& channelName);

    /** The file preset name is listed from, and so the one a load reads: the user's own copy
        where there is one, else the shared one. For a name in neither folder, the file a save
        would create (saveFileOf). */
    juce::File getPresetFile (const juce::String& name) const;

    /** The file a save of preset name writes: the user's own copy where there is one; else the
        shared copy where there is one and the shared folder can be written; else the name in
        presetFolder. A save never leaves an older copy that would be listed in its place. */
    juce::File saveFileOf (const juce::String& name) const;

    //==============================================================================
    const PresetFolders folders;

    /** Where new presets are saved (folders.saveFolder(), chosen when the store is made). The
        save dialog starts here. */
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
    juce::File fileIn (const juce::File& folder, const juce::String& name) const;

    /** The user's own folder, then the shared one; one folder given for both is searched once. */
    juce::Array<juce::File> searchedFolders() const;

    juce::AudioProcessorValueTreeState& parameterState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetStore)
};
