# Each sanitizer gets its own build folder; they are not meant to be combined.
if (WITH_ADDRESS_SANITIZER AND WITH_THREAD_SANITIZER)
    message (FATAL_ERROR "Choose one of WITH_ADDRESS_SANITIZER and WITH_THREAD_SANITIZER")
endif()

# -O1 and line tables only: AddressSanitizer's own advice, and half the compile time of -O2 -g with
# the same stack traces. JUCE's modules (kx7_add_juce_library) are built with AddressSanitizer but
# without UndefinedBehaviorSanitizer, which made juce_gui_basics alone take over nine minutes to
# compile (77 s without it); every source of ours keeps both.
if (WITH_ADDRESS_SANITIZER)
    add_compile_options (-fsanitize=address,undefined -fno-omit-frame-pointer -O1 -g1)
    add_link_options (-fsanitize=address,undefined)
endif()

if (WITH_THREAD_SANITIZER)
    add_compile_options (-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options (-fsanitize=thread)
endif()

# A program that preloads the simulated unit's hidapi library must name the sanitizer's runtime
# first in LD_PRELOAD, or the runtime refuses to start. The tests that preload take it from here
# (empty without a sanitizer).
set (KX7_SANITIZER_RUNTIME "")
if (WITH_ADDRESS_SANITIZER OR WITH_THREAD_SANITIZER)
    if (WITH_ADDRESS_SANITIZER)
        set (runtime_name libasan.so)
    else()
        set (runtime_name libtsan.so)
    endif()
    execute_process (COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_name}
                     OUTPUT_VARIABLE KX7_SANITIZER_RUNTIME
                     OUTPUT_STRIP_TRAILING_WHITESPACE)
    if (NOT IS_ABSOLUTE "${KX7_SANITIZER_RUNTIME}")
        set (KX7_SANITIZER_RUNTIME "")
    endif()
endif()
add_compile_definitions (KX7_SANITIZER_RUNTIME="${KX7_SANITIZER_RUNTIME}")
