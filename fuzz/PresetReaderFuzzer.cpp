// Feeds arbitrary bytes to the preset reader as the file of a preset in the shared folder, and
// loads it into each channel of a live parameter tree in turn. A load may refuse the file, but it
// may never crash or hang, leave a parameter out of range, let the tree and the parameters
// disagree, or touch anything outside the channel it loads into.

#include "model/ChannelParameters.h"
#include "model/ParameterCatalogue.h"
#include "presets/PresetStore.h"
#include "support/ParameterTree.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace
{
/** Says what went wrong before stopping, so that a finding explains itself. */
[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "kx7_preset_reader_fuzzer: %s\n", what.toRawUTF8());
    __builtin_trap();
}

struct World
{
    World()
    {
        folder.createDirectory();
    }

    ~World()
    {
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kx7-preset-fuzz", {}, false);
    ParameterTree parameters;
    PresetStore store { parameters.state, folder };
};

std::map<juce::String, float> currentValues (juce::AudioProcessorValueTreeState& state)
{
    std::map<juce::String, float> values;

    for (const auto& id : kx7::parameterIds())
        values[id] = state.getParameter (id)->getValue();

    return values;
}

/** Every parameter within 0 to 1, and the tree's copy holding the value the parameter has,
    because that copy is what a saved preset and the saved state block are written from. */
void checkTreeIsSound (juce::AudioProcessorValueTreeState& state)
{
    const auto copy = state.copyState();

    for (const auto& id : kx7::parameterIds())
    {
        auto* parameter = state.getParameter (id);
        const auto value = parameter->getValue();

        if (! (value >= 0.0f && value <= 1.0f))
            fail (id + " is at " + juce::String (value));

        const auto storedText = copy.getChildWithProperty ("id", id).getProperty ("value").toString();
        const auto stored = storedText.getFloatValue();

        if (! std::isfinite (stored) || ! juce::approximatelyEqual (stored, parameter->convertFrom0to1 (value)))
            fail (id + " holds \"" + storedText + "\" in the tree but " + juce::String (parameter->convertFrom0to1 (value)) + " as a parameter");
    }
}

/** The same fixed setting before every load, away from the defaults, so that a load that resets
    another channel or a stereo mode shows. */
void setStartingValues (juce::AudioProcessorValueTreeState& state)
{
    int i = 0;

    for (const auto& id : kx7::parameterIds())
        state.getParameter (id)->setValueNotifyingHost ((float) ((i++ * 7) % 11) / 10.0f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;
    auto& state = world.parameters.state;

    if (! world.store.getPresetFile ("fuzzed").replaceWithData (data, size))
        fail ("the preset file could not be written");

    for (const auto* channel : { kx7::leftChannel, kx7::rightChannel })
    {
        setStartingValues (state);
        world.store.currentPresetName = "before";
        const auto before = currentValues (state);

        const auto loaded = world.store.loadPreset ("fuzzed", channel);
        const auto after = currentValues (state);

        // The channel's own 17 parameters may change, and only when the file was taken.
        for (const auto& [id, value] : after)
        {
            const auto inChannel = kx7::channelStems().contains (id.upToLastOccurrenceOf ("_", false, false))
                                   && id.endsWith (juce::String ("_") + channel);

            if (value != before.at (id) && ! (loaded && inChannel))
                fail (id + " changed on a " + (loaded ? "load into " : "refused load into ") + channel);
        }

        if (world.store.currentPresetName.toString() != (loaded ? "fuzzed" : "before"))
            fail ("the current preset is \"" + world.store.currentPresetName.toString() + "\"");

        checkTreeIsSound (state);
    }

    return 0;
}
