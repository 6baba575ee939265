# zlib, for the readers' inflate of compressed PNG text. Natively Debian's zlib1g-dev; for the
# Windows builds a static libz.a only (libz-mingw-w64-dev for mingw-w64, the ARM64 toolchain's
# own build of Debian's source), so that no DLL imports zlib1.dll. corvel_zlib is the target.
if(TARGET corvel_zlib)
    return()
endif()
if(CORVEL_WINDOWS)
    # The toolchain files' find root is the target's sysroot: libz.a there, never libz.dll.a.
    find_library(CORVEL_ZLIB_LIBRARY NAMES libz.a REQUIRED)
    find_path(CORVEL_ZLIB_INCLUDE zlib.h REQUIRED)
    add_library(corvel_zlib STATIC IMPORTED GLOBAL)
    set_target_properties(corvel_zlib PROPERTIES IMPORTED_LOCATION ${CORVEL_ZLIB_LIBRARY}
                          INTERFACE_INCLUDE_DIRECTORIES ${CORVEL_ZLIB_INCLUDE})
else()
    find_package(ZLIB REQUIRED)
    add_library(corvel_zlib INTERFACE IMPORTED GLOBAL)
    target_link_libraries(corvel_zlib INTERFACE ZLIB::ZLIB)
endif()
