/*
 * Edits a copy of the tree's whole state and hands it back with one replaceState; an entry that is
 * skipped on the way keeps the value it had.
 */
#include "StateSync.h"

#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"

void applyStateSnapshot (const std::vector<juce::uint8>& snapshot, juce::AudioProcessorValueTreeState& tree)
{
    if (snapshot.size() != (size_t) kx7::numDeviceParameters)
        return;

    auto copy = tree.copyState();

    for (int k = 0; k < kx7::numDeviceParameters; ++k)
    {
        const auto rawStep = snapshot[(size_t) k];

        // Unsigned, so only the upper end needs checking: 41 is skipped, and the indices after it
        // are still applied.
        if (rawStep > kx7::lastStep)
            continue;

        const auto id = kx7::parameterIdForIndex (k);
        auto* parameter = tree.getParameter (id);

        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto value = kx7::stepToValue (0.0f, (float) kx7::lastStep, range.start, range.end, (float) rawStep, k);

        // An equal value keeps the property as copyState gave it, not rewritten as text.
        if (tree.getParameterAsValue (id).getValue() == juce::var ((double) value))
            continue;

        copy.getChildWithProperty ("id", id).setProperty ("value", juce::String ((double) value), nullptr);
    }

    tree.replaceState (copy);
}

void copyLeftToRight (juce::AudioProcessorValueTreeState& tree)
{
    auto copy = tree.copyState();

    for (const auto& stem : kx7::channelStems())
    {
        const auto left = copy.getChildWithProperty ("id", kx7::channelParameterId (stem, kx7::leftChannel));
        // A ValueTree is a handle on shared data, so writing through right changes copy itself.
        auto right = copy.getChildWithProperty ("id", kx7::channelParameterId (stem, kx7::rightChannel));

        if (left.isValid() && right.isValid())
            right.setProperty ("value", left.getProperty ("value"), nullptr);
    }

    tree.replaceState (copy);
}
