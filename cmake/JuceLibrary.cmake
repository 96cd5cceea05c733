# JUCE's modules are compiled once, into kx7_juce, and every program of the project links that
# library instead of compiling the modules again: the app, kx7ctl, the tests, the benchmarks and
# the VST3 and LV2 plug-ins (plugin/).
#
# One library serves both the programs and the plug-ins, and so do the rooms compiled against it
# (model, device, presets, ui, the processor), because nothing in JUCE 7.0.5's modules or in our
# headers reads what tells the two apart:
# - JUCE_STANDALONE_APPLICATION is read by no module source or header (juce_add_gui_app and
#   juce_add_plugin set it for their own targets only);
# - the JucePlugin_* definitions are read by the plug-in client, which the plug-in targets compile
#   themselves, and otherwise only in places that are inert here: the splash screen (off), the
#   ARA extension (off in both), AU/AAX/IAA code (other platforms), the accessibility name
#   (no accessibility back end on Linux) and the JACK client name (juce_audio_devices is not
#   linked).
# tests/plugin/CheckJuceDefinitions.cmake checks that list against the installed JUCE, so that a
# JUCE update that starts reading them fails a test instead of building an inconsistent plug-in.
# kx7_add_juce_library (name): a library of JUCE's modules as the project compiles them. kx7_juce is
# the one everything links; tests/plugin makes a second one, with plug-in hosting switched on in
# juce_audio_processors alone, for the project's own test host.
# The framework's modules use the system's zlib, libpng and libjpeg (its own copies are taken out
# of Debian's package): pkg-config's on Linux, and on Windows the static ones that
# scripts/build-windows.sh cross-builds.
if (WIN32)
    set (ZLIB_USE_STATIC_LIBS ON)
    find_package (ZLIB REQUIRED)
    find_package (PNG REQUIRED)
    find_package (JPEG REQUIRED)
    set (kx7_image_libraries PNG::PNG JPEG::JPEG ZLIB::ZLIB)
else()
    set (kx7_image_libraries juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# The Windows build compiles a patched copy of juce_gui_basics that scripts/build-windows.sh makes
# (packaging/windows/patches/juce-*.patch say why): the module's sources are taken from the copy,
# whose headers are the installed ones unchanged.
if (WIN32 AND KX7_PATCHED_JUCE_GUI_BASICS)
    get_target_property (kx7_installed_modules juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
    get_target_property (kx7_gui_basics_sources juce_gui_basics INTERFACE_SOURCES)
    list (TRANSFORM kx7_gui_basics_sources REPLACE "^${kx7_installed_modules}/juce_gui_basics/" "${KX7_PATCHED_JUCE_GUI_BASICS}/")
    set_target_properties (juce_gui_basics PROPERTIES INTERFACE_SOURCES "${kx7_gui_basics_sources}")
endif()

function (kx7_add_juce_library name)
    add_library (${name} STATIC)

    target_link_libraries (${name}
        PRIVATE
            juce::juce_audio_processors
            juce::juce_gui_extra
        PUBLIC
            ${kx7_image_libraries}
            juce::juce_recommended_config_flags
            juce::juce_recommended_lto_flags)

    target_compile_definitions (${name}
        PUBLIC
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0
            JUCE_MODAL_LOOPS_PERMITTED=1
            JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        PRIVATE
            JUCE_STANDALONE_APPLICATION=1)

    # The definitions and include folders the modules were compiled with, for everything that
    # links the library, except JUCE_STANDALONE_APPLICATION: each program or plug-in target states
    # that itself, and a second, different value would only be a redefinition.
    target_compile_definitions (${name}
        INTERFACE
            $<FILTER:$<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>,EXCLUDE,^JUCE_STANDALONE_APPLICATION=>)

    target_include_directories (${name}
        INTERFACE
            $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)

    if (WITH_ADDRESS_SANITIZER)
        target_compile_options (${name} PRIVATE -fno-sanitize=undefined)
    endif()

    # JUCE loads X11 and friends at run time; it links these itself.
    set_target_properties (${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

kx7_add_juce_library (kx7_juce)
