#pragma once

#include <juce_core/juce_core.h>

namespace remote
{
/**
    The names by which a browser may address this computer's server: the loopback names, the
    computer's name (and its .local form), and the IPv4 address of every interface (the server
    listens on IPv4 only). A request whose Host header is anything else was sent to some other
    name that happens to resolve here, the mark of DNS rebinding, and is refused.

    Immutable once made; safe to read from any thread.
*/
class HostNames final
{
public:
    /** This computer's names and addresses, as they are now. */
    static HostNames ofThisComputer();

    /** Exactly these names (compared without regard to case). */
    explicit HostNames (juce::StringArray namesToAccept);

    /** True if a Host header names one of the names, alone or followed by ":" and the port. */
    bool accepts (const juce::String& hostHeader, int port) const;

    const juce::StringArray& getNames() const noexcept { return names; }

private:
    juce::StringArray names;
};
} // namespace remote
