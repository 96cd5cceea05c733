// The VST3 takes hidapi.dll from its own folder inside the bundle, and from nowhere else.
//
// A host loads the plug-in by its full path, and Windows then looks for the plug-in's own DLLs
// beside the host's program, in the system's folders, the current folder and PATH, never beside
// the plug-in: a hidapi.dll planted in any of those would be loaded into the host. So the plug-in
// imports hidapi.dll delay-loaded (see plugin/CMakeLists.txt), and this hook binds every hidapi
// function itself, at its first call, before the delay-load helper would search for the DLL: from
// the hidapi.dll in the folder the plug-in was loaded from, loaded by its full path (however long)
// with only that folder and System32 searched for what it imports in turn. A test puts the
// simulated unit's hidapi.dll there, in a copy of the bundle.
//
// Where that copy is missing or does not load, each function is bound to a stand-in that fails as
// hidapi fails: hid_init returns -1 and hid_error says why. The plug-in then loads, lists no unit
// and says in its status line that the HID library is missing, where the helper would have raised
// an exception in the processor's constructor and taken the host down while it scanned.

#include <windows.h>

#include <delayimp.h>
#include <hidapi/hidapi.h>

#include <type_traits>
#include <vector>

namespace
{
//==============================================================================
// The stand-ins, for the hidapi functions the project calls (device/HidBackend.cpp).
const wchar_t* const missingReason = L"HID library missing: no hidapi.dll beside the plug-in";

int HID_API_CALL missingInit() { return -1; }
int HID_API_CALL missingExit() { return 0; }
hid_device_info* HID_API_CALL missingEnumerate (unsigned short, unsigned short) { return nullptr; }
void HID_API_CALL missingFreeEnumeration (hid_device_info*) {}
hid_device* HID_API_CALL missingOpenPath (const char*) { return nullptr; }
void HID_API_CALL missingClose (hid_device*) {}
int HID_API_CALL missingWrite (hid_device*, const unsigned char*, size_t) { return -1; }
int HID_API_CALL missingReadTimeout (hid_device*, unsigned char*, size_t, int) { return -1; }
const wchar_t* HID_API_CALL missingError (hid_device*) { return missingReason; }

// A hidapi function without a stand-in fails as the delay-load helper would have failed it.
void missingWithoutStandIn()
{
    RaiseException (VcppException (ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND), 0, 0, nullptr);
}

// GCC lets a function pointer become any other through void (*)() without a warning.
template <typename Function>
FARPROC asFarProc (Function* function)
{
    return reinterpret_cast<FARPROC> (reinterpret_cast<void (*)()> (function));
}

struct StandIn
{
    const char* name;
    FARPROC function;
};

template <typename Real, typename Missing>
FARPROC standIn (Real*, Missing* missing)
{
    static_assert (std::is_same_v<Real, Missing>, "a stand-in must have its hidapi function's signature");
    return asFarProc (missing);
}

const StandIn standIns[] = {
    { "hid_init", standIn (&hid_init, &missingInit) },
    { "hid_exit", standIn (&hid_exit, &missingExit) },
    { "hid_enumerate", standIn (&hid_enumerate, &missingEnumerate) },
    { "hid_free_enumeration", standIn (&hid_free_enumeration, &missingFreeEnumeration) },
    { "hid_open_path", standIn (&hid_open_path, &missingOpenPath) },
    { "hid_close", standIn (&hid_close, &missingClose) },
    { "hid_write", standIn (&hid_write, &missingWrite) },
    { "hid_read_timeout", standIn (&hid_read_timeout, &missingReadTimeout) },
    { "hid_error", standIn (&hid_error, &missingError) },
};

FARPROC standInFor (const char* name)
{
    for (const auto& entry : standIns)
        if (lstrcmpA (entry.name, name) == 0)
            return entry.function;

    return asFarProc (&missingWithoutStandIn);
}

//==============================================================================
/** The full path of the module this code is in, however long; empty if it cannot be had. */
std::vector<wchar_t> pathOfThisModule()
{
    HMODULE module = nullptr;

    if (! GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR> (&pathOfThisModule), &module))
        return {};

    // GetModuleFileNameW cuts a path that does not fit and returns the buffer's size: grow it
    // until the path fits (a path on Windows is at most 32767 characters).
    for (DWORD size = MAX_PATH; size <= 65536; size *= 2)
    {
        std::vector<wchar_t> path (size);
        const auto length = GetModuleFileNameW (module, path.data(), size);

        if (length == 0)
            return {};

        if (length < size)
        {
            path.resize (length + 1);
            return path;
        }
    }

    return {};
}

HMODULE loadHidapiFromBundle()
{
    auto path = pathOfThisModule();

    if (path.empty())
        return nullptr;

    auto name = path.size() - 1;

    while (name > 0 && path[name - 1] != L'\\' && path[name - 1] != L'/')
        --name;

    path.resize (name);

    for (const auto* c = L"hidapi.dll"; *c != 0; ++c)
        path.push_back (*c);

    path.push_back (0);

    // A full path, and only the DLL's own folder and System32 for what it imports.
    return LoadLibraryExW (path.data(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

FARPROC WINAPI bindHidapiFunction (unsigned notification, PDelayLoadInfo info)
{
    if (notification != dliStartProcessing || lstrcmpiA (info->szDll, "hidapi.dll") != 0)
        return nullptr;

    // Made once, whichever thread calls hidapi first.
    static const HMODULE hidapi = loadHidapiFromBundle();

    const auto* const name = info->dlp.fImportByName ? info->dlp.szProcName : MAKEINTRESOURCEA (info->dlp.dwOrdinal);
    auto function = hidapi != nullptr ? GetProcAddress (hidapi, name) : nullptr;

    if (function == nullptr)
        function = info->dlp.fImportByName ? standInFor (info->dlp.szProcName) : asFarProc (&missingWithoutStandIn);

    // Bound for good: later calls go straight to it, without the helper.
    *info->ppfn = function;
    return function;
}
} // namespace

// A definition inside the linkage block: the same symbol, without the warning an initialised
// "extern" declaration draws.
extern "C"
{
    PfnDliHook __pfnDliNotifyHook2 = bindHidapiFunction;
}
