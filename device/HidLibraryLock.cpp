#include "HidLibraryLock.h"

namespace kx7
{
// Alone in its object file: a plug-in's own definition, linked before this library, keeps this
// one out of the plug-in.
std::mutex& hidLibraryLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace kx7
