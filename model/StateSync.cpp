/*
 * Gives the right channel the left's values by editing a copy of the state, then replacing the
 * tree's state once.
 */
#include "StateSync.h"

#include "ChannelParameters.h"

void copyLeftToRight (juce::AudioProcessorValueTreeState& tree)
{
    auto copy = tree.copyState();

    for (const auto& stem : kx7::channelStems())
    {
        const auto left = copy.getChildWithProperty ("id", kx7::channelParameterId (stem, kx7::leftChannel));
        // A ValueTree refers to shared data, so setting a property on right edits copy itself.
        auto right = copy.getChildWithProperty ("id", kx7::channelParameterId (stem, kx7::rightChannel));

        if (left.isValid() && right.isValid())
            right.setProperty ("value", left.getProperty ("value"), nullptr);
    }

    tree.replaceState (copy);
}
