#include "CodeStaysLoaded.h"

#include <dlfcn.h>

namespace kx7
{
void keepCodeLoaded() noexcept
{
    // Opening the object this function is in once more, marked never to be deleted, keeps it
    // mapped past the host's own dlclose. RTLD_NOLOAD: nothing is loaded that is not already.
    Dl_info info {};

    if (dladdr (reinterpret_cast<void*> (&keepCodeLoaded), &info) != 0 && info.dli_fname != nullptr)
        dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
} // namespace kx7
