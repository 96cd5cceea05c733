// Linked straight into each plug-in bundle (an object, not an archive, so the bundle's hiding of
// every archive's symbols does not reach it), in place of device/HidLibraryLock.cpp.
//
// A host may load our VST3 and our LV2, or two versions of one, into one process. Each bundle has
// its own copy of our code, but they share the system's HID library, whose process-wide calls
// free and replace one error text with no lock of their own. So the lock must be one for the
// process, not one per bundle. A function-local static of an inline function with default
// visibility is a unique symbol (STB_GNU_UNIQUE): the dynamic linker binds every object that
// defines it to its first definition, whatever scope the host loaded each bundle in. (It also
// keeps the bundle loaded until the process ends, which the threads of a link let go need anyway.)

#include "device/HidLibraryLock.h"

namespace kx7_shared
{
__attribute__ ((visibility ("default"))) inline std::mutex& hidapiProcessLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace kx7_shared

std::mutex& kx7::hidLibraryLock()
{
    return kx7_shared::hidapiProcessLock();
}

// For the tests that check that two bundles in one host share the lock.
extern "C" __attribute__ ((visibility ("default"))) void* kx7_hid_library_lock()
{
    return &kx7::hidLibraryLock();
}
