#include "CodeStaysLoaded.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kx7
{
void keepCodeLoaded() noexcept
{
    // Pinned, the module this function is in stays loaded whatever FreeLibrary is called on it.
    HMODULE module = nullptr;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                        reinterpret_cast<LPCWSTR> (&keepCodeLoaded),
                        &module);
}
} // namespace kx7
