#pragma once

#include <mutex>

namespace kx7
{
/**
    The lock around the HID library's process-wide calls (init, enumerate, open and the error
    text they replace). In a program this is one lock of its own. A plug-in links its own
    definition (plugin/HidLibraryLockShared.cpp) that every bundle of ours in one host finds and
    shares, since the bundles share the one system HID library and its globals.
*/
std::mutex& hidLibraryLock();
} // namespace kx7
