/*
 * Fills a buffer from getrandom, asking again for the rest after a short read.
 */
#include "SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace remote
{
void fillSecureRandom (void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*> (data);
    std::size_t done = 0;

    while (done < size)
    {
        const auto got = getrandom (bytes + done, size - done, 0);

        if (got < 0)
        {
            // A signal came before any byte was written, so done still holds.
            if (errno == EINTR)
                continue;

            std::abort();
        }

        done += (std::size_t) got;
    }
}
} // namespace remote
