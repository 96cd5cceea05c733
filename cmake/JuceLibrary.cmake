# JUCE's modules are compiled once, into kx7_juce, and every program of the
# project links that library instead of compiling the modules again.
add_library (kx7_juce STATIC)

target_link_libraries (kx7_juce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_gui_extra
    PUBLIC
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags)

target_compile_definitions (kx7_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    INTERFACE
        $<TARGET_PROPERTY:kx7_juce,COMPILE_DEFINITIONS>)

target_include_directories (kx7_juce
    INTERFACE
        $<TARGET_PROPERTY:kx7_juce,INCLUDE_DIRECTORIES>)

# JUCE loads X11 and friends at run time; it links these itself.
set_target_properties (kx7_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
