/*
 * Gathers the names this computer answers to and checks Host headers against them. Both ways of
 * making a list end in the constructor, which tidies it once, so accepts() only has to read it.
 */
#include "HostNames.h"

namespace remote
{
HostNames HostNames::ofThisComputer()
{
    juce::StringArray names { "localhost", "127.0.0.1", "[::1]" };

    if (const auto computer = juce::SystemStats::getComputerName(); computer.isNotEmpty())
    {
        names.add (computer);

        // A name without a dot, such as "studio", is also listed as "studio.local".
        if (! computer.containsChar ('.'))
            names.add (computer + ".local");
    }

    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        names.add (address.toString());

    return HostNames (std::move (names));
}

HostNames::HostNames (juce::StringArray namesToAccept) : names (std::move (namesToAccept))
{
    names.removeEmptyStrings();
    names.removeDuplicates (true);
}

bool HostNames::accepts (const juce::String& hostHeader, int port) const
{
    auto name = hostHeader;

    // The port follows the last colon outside an IPv6 literal's brackets.
    const auto colon = hostHeader.lastIndexOfChar (':');

    // In a bare "[::1]" the last colon comes before the bracket, so the whole text stays the name.
    if (colon >= 0 && colon > hostHeader.lastIndexOfChar (']'))
    {
        const auto portText = hostHeader.substring (colon + 1);

        // The five-digit limit keeps getIntValue() from overflowing.
        if (portText.isEmpty() || portText.length() > 5 || ! portText.containsOnly ("0123456789") || portText.getIntValue() != port)
            return false;

        name = hostHeader.substring (0, colon);
    }

    return name.isNotEmpty() && names.contains (name, true);
}
} // namespace remote
