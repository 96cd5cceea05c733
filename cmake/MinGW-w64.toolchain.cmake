# Cross-building the Windows x64 program, kx7ctl.exe and the VST3 on Debian with MinGW-w64
# (POSIX threads, for std::thread and std::mutex). Used by scripts/build-windows.sh; KX7_SYSROOT
# is the folder it builds libpng, libjpeg and hidapi into.
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (toolchain_prefix x86_64-w64-mingw32)
set (CMAKE_C_COMPILER ${toolchain_prefix}-gcc-posix)
set (CMAKE_CXX_COMPILER ${toolchain_prefix}-g++-posix)
set (CMAKE_RC_COMPILER ${toolchain_prefix}-windres)

# Tests and generators that run a built program run it through Wine.
set (CMAKE_CROSSCOMPILING_EMULATOR wine)

set (CMAKE_FIND_ROOT_PATH /usr/${toolchain_prefix})
if (DEFINED ENV{KX7_SYSROOT})
    set (KX7_SYSROOT "$ENV{KX7_SYSROOT}" CACHE PATH "Cross-built libraries for Windows")
endif()
if (KX7_SYSROOT)
    list (PREPEND CMAKE_FIND_ROOT_PATH "${KX7_SYSROOT}")
endif()
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs import only Windows' own DLLs (and hidapi.dll, shipped beside them): the C and C++
# runtimes and winpthread are linked in.
set (CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
