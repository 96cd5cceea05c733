#pragma once

namespace remote
{
/** Keeps other sockets off the port a socket is about to bind: JUCE's datagram sockets allow
    address reuse, which for UDP lets a second program bind the same port and take packets meant
    for the first. Call before binding; false if the option could not be set. */
bool makePortExclusive (int socketHandle);
} // namespace remote
