// The VST3 takes hidapi.dll from its own folder inside the bundle.
//
// A host loads the plug-in by its full path, and Windows then looks for the plug-in's own DLLs
// beside the host's program and in the system's folders, never beside the plug-in. So the
// plug-in imports hidapi.dll delay-loaded (see plugin/CMakeLists.txt), and this hook loads it,
// at the first hidapi call, from the folder the plug-in was loaded from. A test puts the
// simulated unit's hidapi.dll there, in a copy of the bundle. Where the folder has none, the
// usual search goes on, the host's folder first.

#include <windows.h>

#include <delayimp.h>

namespace
{
FARPROC WINAPI loadHidapiBesidePlugin (unsigned notification, PDelayLoadInfo info)
{
    if (notification != dliNotePreLoadLibrary || lstrcmpiA (info->szDll, "hidapi.dll") != 0)
        return nullptr;

    HMODULE plugin = nullptr;

    if (! GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR> (&loadHidapiBesidePlugin), &plugin))
        return nullptr;

    wchar_t path[MAX_PATH + 16] {};
    const auto length = GetModuleFileNameW (plugin, path, MAX_PATH);

    if (length == 0 || length >= MAX_PATH)
        return nullptr;

    auto* name = path + length;

    while (name > path && name[-1] != L'\\' && name[-1] != L'/')
        --name;

    lstrcpyW (name, L"hidapi.dll");

    if (GetFileAttributesW (path) == INVALID_FILE_ATTRIBUTES)
        return nullptr;

    return reinterpret_cast<FARPROC> (LoadLibraryExW (path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}
} // namespace

// A definition inside the linkage block: the same symbol, without the warning an initialised
// "extern" declaration draws.
extern "C"
{
PfnDliHook __pfnDliNotifyHook2 = loadHidapiBesidePlugin;
}
