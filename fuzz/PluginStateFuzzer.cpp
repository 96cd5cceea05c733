// Restores arbitrary bytes as a plug-in instance's saved state, as a host does when it opens a
// session: the values, and the unit the instance is bound to. Nothing may crash or recurse out
// of its stack, every parameter stays a finite value in range, and the state the instance then
// saves reads back as the same values and binding. The bounded XML check is held to its word on
// the way: text it passes never nests deeper than its limit once parsed.

#include "plugin/PluginFace.h"
#include "model/AudioPluginAudioProcessor.h"
#include "model/StateBlock.h"

#include <cmath>
#include <cstring>

namespace
{
// No unit is attached: a restore does no device work, and the binding is what is read.
struct NoUnitBackend final : HidBackend
{
    int init() override { return 0; }
    std::vector<HidDeviceInfo> enumerate (juce::uint16, juce::uint16) override { return {}; }
    HidHandle* openPath (const juce::String&) override { return nullptr; }
    void close (HidHandle*) override {}
    int write (HidHandle*, const juce::uint8*, size_t) override { return -1; }
    int readTimeout (HidHandle*, juce::uint8*, size_t, int) override { return -1; }
    juce::String openError() override { return "no unit"; }
};

struct World
{
    World()
    {
        // As the plug-ins' entry point makes it: a plug-in instance, which takes the block's
        // bound unit.
        processor = std::make_unique<AudioPluginAudioProcessor> (std::make_unique<kx7::PluginFace>(), backend);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    NoUnitBackend backend;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
};

int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;

    for (const auto* child : element.getChildIterator())
        deepest = std::max (deepest, depthOf (*child));

    return deepest + 1;
}

std::vector<float> valuesOf (juce::AudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();

        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            __builtin_trap();

        values.push_back (value);
    }

    return values;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static World world;
    auto& processor = *world.processor;

    // The check that guards the reader: whatever it lets through is no deeper than it says.
    if (size > 8)
    {
        const auto* text = reinterpret_cast<const char*> (data) + 8;
        const auto length = size - 8;

        if (std::memchr (text, 0, length) == nullptr && kx7::isWellFormedUtf8 (text, length)
            && kx7::isWithinXmlLimits (text, length, kx7::stateBlockLimits))
        {
            const auto string = juce::String::fromUTF8 (text, (int) length);

            if (kx7::isPlainXmlText (string))
                if (const auto xml = juce::parseXML (string))
                    if (depthOf (*xml) > kx7::stateBlockLimits.maxDepth)
                        __builtin_trap();
        }
    }

    processor.setStateInformation (data, (int) size);
    const auto restored = valuesOf (processor);
    const auto bound = processor.getDirectory().getChoice();

    // What the instance saves now is what a host keeps for the next session.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    if (valuesOf (processor) != restored || processor.getDirectory().getChoice() != bound)
        __builtin_trap();

    return 0;
}
