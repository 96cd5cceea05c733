#include "StateSync.h"

#include "model/DeviceIndexMap.h"

void applyStateSnapshot (const std::vector<juce::uint8>& snapshot, juce::AudioProcessorValueTreeState& tree)
{
    if (snapshot.size() != (size_t) kx7::numDeviceParameters)
        return;

    auto copy = tree.copyState();

    for (int k = 0; k < kx7::numDeviceParameters; ++k)
    {
        const auto rawStep = snapshot[(size_t) k];

        if (rawStep > kx7::lastStep)
            continue;

        const auto id = kx7::parameterIdForIndex (k);
        auto* parameter = tree.getParameter (id);

        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto value = kx7::stepToValue (0.0f, (float) kx7::lastStep, range.start, range.end, (float) rawStep, k);

        if (tree.getParameterAsValue (id).getValue() == juce::var ((double) value))
            continue;

        copy.getChildWithProperty ("id", id).setProperty ("value", juce::String ((double) value), nullptr);
    }

    tree.replaceState (copy);
}

void copyLeftToRight (juce::AudioProcessorValueTreeState& tree)
{
    static const char* const bases[] = { "gain_hi", "gain_input", "gain_lo", "gain_mid", "gain_output", "hi_cut",
                                         "hi", "lo_cut", "lo", "mid", "in_button", "ins_button", "lo_switch",
                                         "mid_switch", "hi_switch", "lo_cut_switch", "hi_cut_switch" };

    auto copy = tree.copyState();

    for (const auto* base : bases)
    {
        const auto left = copy.getChildWithProperty ("id", juce::String (base) + "_left");
        auto right = copy.getChildWithProperty ("id", juce::String (base) + "_right");

        if (left.isValid() && right.isValid())
            right.setProperty ("value", left.getProperty ("value"), nullptr);
    }

    tree.replaceState (copy);
}
