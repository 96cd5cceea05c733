#pragma once

#include <cstddef>

namespace remote
{
/** Fills data with size bytes from the system's cryptographic source (getrandom on Linux,
    BCryptGenRandom on Windows). Ends the process if the system has none to give: no token
    that a stranger could not guess can be made without it. */
void fillSecureRandom (void* data, std::size_t size);
} // namespace remote
