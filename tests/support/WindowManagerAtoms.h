#pragma once

#if defined(__linux__)
#include <dlfcn.h>
#endif

/**
    JUCE looks up the window manager's atoms only if they exist, and a bare virtual display (no
    window manager) has none: a window shown there is then given a property of atom 0, an X error
    that ends a test program (the program has an error handler that ignores it; a test program has
    none). This makes them as a window manager would, on a connection that stays open so that the
    server does not reset and forget them. Call it before JUCE opens the display. Linux only; it
    does nothing elsewhere, or without a display.
*/
inline void makeWindowManagerAtoms()
{
#if defined(__linux__)
    auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    const auto internAtom = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));
    void* display = openDisplay != nullptr && internAtom != nullptr ? openDisplay (nullptr) : nullptr;

    if (display == nullptr)
        return;

    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        internAtom (display, name, 0);
#endif
}
