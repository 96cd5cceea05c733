# Warnings for our own code only; JUCE's sources are compiled without them.
add_library (kx7_warnings INTERFACE)
target_compile_options (kx7_warnings INTERFACE -Wall -Wextra -Wshadow)
