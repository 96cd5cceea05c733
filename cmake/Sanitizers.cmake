# Each sanitizer gets its own build folder; they are not meant to be combined.
if (WITH_ADDRESS_SANITIZER AND WITH_THREAD_SANITIZER)
    message (FATAL_ERROR "Choose one of WITH_ADDRESS_SANITIZER and WITH_THREAD_SANITIZER")
endif()

if (WITH_ADDRESS_SANITIZER)
    add_compile_options (-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options (-fsanitize=address,undefined)
endif()

if (WITH_THREAD_SANITIZER)
    add_compile_options (-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options (-fsanitize=thread)
endif()
