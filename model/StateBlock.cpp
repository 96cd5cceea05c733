#include "StateBlock.h"

namespace kx7
{
void writeStateBlock (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& destination)
{
    const auto state = tree.copyState();

    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

void readStateBlock (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    // The root may be spelt in any letter case; the tree keeps its own type either way.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;

    xml->setTagName (stateType);
    tree.replaceState (juce::ValueTree::fromXml (*xml));
}
} // namespace kx7
