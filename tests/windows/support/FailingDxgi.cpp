// A stand-in for dxgi.dll whose factories cannot be made, as on a system without Direct3D (some
// remote desktop sessions, virtual machines without 3D acceleration).

#include <windows.h>

namespace
{
constexpr HRESULT unsupported = static_cast<HRESULT> (0x887a0004); // DXGI_ERROR_UNSUPPORTED

HRESULT noFactory (void** factory)
{
    if (factory != nullptr)
        *factory = nullptr;

    return unsupported;
}
} // namespace

extern "C"
{
    __declspec(dllexport) HRESULT WINAPI CreateDXGIFactory (REFIID, void** factory) { return noFactory (factory); }
    __declspec(dllexport) HRESULT WINAPI CreateDXGIFactory1 (REFIID, void** factory) { return noFactory (factory); }
    __declspec(dllexport) HRESULT WINAPI CreateDXGIFactory2 (UINT, REFIID, void** factory) { return noFactory (factory); }
}
