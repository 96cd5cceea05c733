# hidapi, for the link to the unit (Hidapi::hidapi) and for the simulated unit's own library,
# which defines hidapi's functions and needs only its header (Hidapi::headers).
# Linux: the hidraw flavour through pkg-config, its header in the system's include path.
# Windows: the header (include/hidapi/hidapi.h, as hidapi installs it) and the import library
# of hidapi.dll in the cross build's sysroot, found through CMAKE_FIND_ROOT_PATH; either can be
# given with -DHIDAPI_INCLUDE_DIR=... -DHIDAPI_LIBRARY=....
if (WIN32)
    find_path (HIDAPI_INCLUDE_DIR hidapi/hidapi.h REQUIRED)
    find_library (HIDAPI_LIBRARY NAMES hidapi REQUIRED)

    add_library (Hidapi::headers INTERFACE IMPORTED)
    set_target_properties (Hidapi::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${HIDAPI_INCLUDE_DIR}")

    add_library (Hidapi::hidapi INTERFACE IMPORTED)
    set_target_properties (Hidapi::hidapi PROPERTIES INTERFACE_LINK_LIBRARIES "Hidapi::headers;${HIDAPI_LIBRARY}")
else()
    pkg_check_modules (HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
    add_library (Hidapi::hidapi ALIAS PkgConfig::HIDAPI)
    add_library (Hidapi::headers INTERFACE IMPORTED)
endif()
