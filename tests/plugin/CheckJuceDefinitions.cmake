# cmake -DMODULES=<JUCE modules folder> -P CheckJuceDefinitions.cmake
# The program and the VST3 and LV2 plug-ins link one JUCE library and one build of the rooms,
# although a plug-in target defines JucePlugin_* and another JUCE_STANDALONE_APPLICATION. That is
# sound only while JUCE reads those definitions nowhere but in the plug-in client (compiled by
# the plug-in targets themselves) and in the places listed here, each inert for this project on
# Linux. A JUCE that reads them anywhere else fails this check: look at the new place, and either
# add it here with the reason or give the plug-ins a JUCE library of their own.
set (known
    # Other platforms: iOS audio, CoreMIDI, Windows messaging, AU.
    juce_audio_devices/native/juce_ios_Audio.cpp
    juce_audio_devices/native/juce_mac_CoreMidi.mm
    juce_events/native/juce_win32_Messaging.cpp
    juce_audio_processors/format_types/juce_AU_Shared.h
    # The JACK client's name: juce_audio_devices is not linked.
    juce_audio_devices/native/juce_linux_JackAudio.cpp
    # ARA: JucePlugin_Enable_ARA is 0 in the plug-ins and undefined (0) elsewhere.
    juce_audio_formats/juce_audio_formats.cpp
    juce_audio_formats/juce_audio_formats.h
    juce_audio_processors/juce_audio_processors.h
    juce_audio_processors/juce_audio_processors_ara.cpp
    juce_audio_processors/utilities/ARA/juce_ARADebug.h
    juce_audio_processors/utilities/ARA/juce_ARADocumentController.h
    juce_audio_processors/utilities/ARA/juce_ARA_utils.cpp
    juce_audio_processors/utilities/ARA/juce_ARA_utils.h
    # AU, AAX and IAA (other platforms and formats): 0 in both.
    juce_audio_processors/processors/juce_AudioProcessor.cpp
    juce_audio_processors/utilities/juce_PluginHostType.cpp
    # START_JUCE_APPLICATION, a macro only the program's Main.cpp expands.
    juce_events/messages/juce_Initialisation.h
    # The accessibility name (JUCE has no accessibility back end on Linux).
    juce_gui_basics/accessibility/juce_AccessibilityHandler.cpp
    # The splash screen: JucePlugin_Build_Standalone is 0 or undefined in both, and the splash
    # screen is off.
    juce_gui_basics/windows/juce_ResizableWindow.cpp)

if (NOT IS_DIRECTORY "${MODULES}/juce_core")
    message (FATAL_ERROR "no JUCE modules in '${MODULES}'")
endif()

execute_process (
    COMMAND grep -rlE "JucePlugin_|JUCE_STANDALONE_APPLICATION" --exclude-dir=juce_audio_plugin_client .
    WORKING_DIRECTORY "${MODULES}"
    OUTPUT_VARIABLE found
    RESULT_VARIABLE result)
if (NOT result EQUAL 0)
    message (FATAL_ERROR "grep found nothing in ${MODULES} (status ${result})")
endif()

string (REPLACE "./" "" found "${found}")
string (STRIP "${found}" found)
string (REPLACE "\n" ";" found "${found}")
set (unexpected ${found})
list (REMOVE_ITEM unexpected ${known})
if (unexpected)
    list (JOIN unexpected "\n  " unexpected)
    message (FATAL_ERROR "JUCE reads the plug-in definitions in places not known to be inert:\n  ${unexpected}")
endif()
message (STATUS "JUCE reads the plug-in definitions only where they are inert here.")
