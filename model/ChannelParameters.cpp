#include "ChannelParameters.h"

#include "ParameterCatalogue.h"

namespace kx7
{
namespace
{
    // Both orders come from the left channel's rows of the catalogue: its preset slots and its
    // device indices (0 to 16), so that nothing here can drift from the table.
    juce::StringArray stemsOrderedBy (int (*position) (const ParameterInfo&))
    {
        juce::StringArray stems;
        stems.ensureStorageAllocated (numChannelParameters);

        for (int i = 0; i < numChannelParameters; ++i)
            stems.add ({});

        const auto suffix = channelParameterId ({}, leftChannel);

        for (const auto& row : catalogue())
        {
            const juce::String id (row.id);

            if (row.group == ParameterGroup::left)
                stems.set (position (row), id.dropLastCharacters (suffix.length()));
        }

        return stems;
    }
} // namespace

const juce::StringArray& channelStems()
{
    static const auto stems = stemsOrderedBy ([] (const ParameterInfo& row)
                                              { return row.presetSlot; });
    return stems;
}

const juce::StringArray& channelStemsInDeviceOrder()
{
    static const auto stems = stemsOrderedBy ([] (const ParameterInfo& row)
                                              { return row.deviceIndex; });
    return stems;
}

juce::String channelParameterId (const juce::String& stem, const juce::String& channelName)
{
    return stem + "_" + channelName;
}
} // namespace kx7
