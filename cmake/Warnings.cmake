# Warnings for our own code only; JUCE's sources are compiled without them.
add_library (kx7_warnings INTERFACE)
target_link_libraries (kx7_warnings INTERFACE juce::juce_recommended_warning_flags)
target_compile_options (kx7_warnings INTERFACE -Wall -Wextra -Wshadow)
