# cmake -DBUILD_DIR=<build folder> -DWORK_DIR=<scratch folder> -P CheckInstallLayout.cmake
# Installs the built project with DESTDIR under each prefix below and checks that every file lands
# where a Linux desktop, man, udev and plug-in hosts look for it. udev never reads under
# /usr/local, so the rule's folder depends on the prefix.
set (cases
    "/usr|/usr/lib/udev/rules.d"
    "/usr/local|/etc/udev/rules.d"
    "/opt/quorlan|/etc/udev/rules.d")

set (expected
    bin/quorlan-kx7-control
    share/applications/quorlan-kx7-control.desktop
    share/icons/hicolor/scalable/apps/quorlan-kx7-control.svg
    share/man/man1/quorlan-kx7-control.1.gz
    share/doc/quorlan-kx7-control/copyright
    share/doc/quorlan-kx7-control/changelog.Debian.gz
    "lib/lv2/Quorlan KX7 Control.lv2/manifest.ttl"
    "lib/lv2/Quorlan KX7 Control.lv2/dsp.ttl"
    "lib/lv2/Quorlan KX7 Control.lv2/ui.ttl"
    "lib/lv2/Quorlan KX7 Control.lv2/libQuorlan KX7 Control.so")

set (failures "")
foreach (case IN LISTS cases)
    string (REPLACE "|" ";" case "${case}")
    list (GET case 0 prefix)
    list (GET case 1 rulesDir)

    set (stage "${WORK_DIR}/stage")
    file (REMOVE_RECURSE "${stage}")
    execute_process (
        COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}"
                "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if (NOT result EQUAL 0)
        string (APPEND failures "prefix ${prefix}: cmake --install failed:\n${output}\n")
        continue()
    endif()

    foreach (path IN LISTS expected)
        if (NOT EXISTS "${stage}${prefix}/${path}")
            string (APPEND failures "prefix ${prefix}: ${prefix}/${path} is missing\n")
        endif()
    endforeach()

    # The VST3 binary sits in a folder named after the architecture.
    file (GLOB vst3 "${stage}${prefix}/lib/vst3/Quorlan KX7 Control.vst3/Contents/*-linux/Quorlan KX7 Control.so")
    if (NOT vst3)
        string (APPEND failures "prefix ${prefix}: no VST3 bundle in ${prefix}/lib/vst3\n")
    endif()

    file (GLOB_RECURSE rules RELATIVE "${stage}" "${stage}/*.rules")
    if (NOT "/${rules}" STREQUAL "${rulesDir}/60-quorlan-kx7.rules")
        string (APPEND failures "prefix ${prefix}: the udev rule went to '${rules}', not ${rulesDir}\n")
    endif()
endforeach()

file (REMOVE_RECURSE "${WORK_DIR}/stage")
if (failures)
    message (FATAL_ERROR "${failures}")
endif()
message (STATUS "Install layout: ${cases}")
