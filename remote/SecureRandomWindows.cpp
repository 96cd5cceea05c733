/*
 * Fills the buffer in one call; the null handle is valid only with the system-preferred flag.
 */
#include "SecureRandom.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

namespace remote
{
void fillSecureRandom (void* data, std::size_t size)
{
    if (BCryptGenRandom (nullptr, static_cast<PUCHAR> (data), (ULONG) size, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        std::abort();
}
} // namespace remote
