# xmllite: the import library that mingw-w64 does not ship (it ships xmllite.h), made by
# dlltool from cmake/xmllite.def for the build's architecture. The .def names the i686 (stdcall)
# symbols, which --kill-at imports by their plain names; the 64-bit builds take the plain names.
if(TARGET xmllite)
    return()
endif()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(CORVEL_DLLTOOL_MACHINE i386:x86-64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
    set(CORVEL_DLLTOOL_MACHINE arm64)
else()
    set(CORVEL_DLLTOOL_MACHINE i386)
endif()
# The toolchain's own dlltool: binutils' for the triple, or LLVM's beside clang (ARM64).
get_filename_component(CORVEL_TOOLCHAIN_DIR ${CMAKE_CXX_COMPILER} DIRECTORY)
find_program(CORVEL_DLLTOOL NAMES ${CORVEL_MINGW_TRIPLE}-dlltool llvm-dlltool llvm-dlltool-15
    HINTS ${CORVEL_TOOLCHAIN_DIR})
if(NOT CORVEL_DLLTOOL)
    message(FATAL_ERROR "no dlltool for the xmllite import library")
endif()

set(CORVEL_XMLLITE_DEF ${CMAKE_BINARY_DIR}/xmllite.def)
if(CORVEL_DLLTOOL_MACHINE STREQUAL "i386")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/xmllite.def ${CORVEL_XMLLITE_DEF} COPYONLY)
    set(CORVEL_DLLTOOL_FLAGS --kill-at)
else()
    file(READ ${CMAKE_SOURCE_DIR}/cmake/xmllite.def CORVEL_XMLLITE_EXPORTS)
    string(REGEX REPLACE "@[0-9]+" "" CORVEL_XMLLITE_EXPORTS "${CORVEL_XMLLITE_EXPORTS}")
    file(CONFIGURE OUTPUT ${CORVEL_XMLLITE_DEF} CONTENT "${CORVEL_XMLLITE_EXPORTS}")
    set(CORVEL_DLLTOOL_FLAGS)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/xmllite.def)

set(CORVEL_XMLLITE_LIB ${CMAKE_BINARY_DIR}/lib/libxmllite.a)
add_custom_command(OUTPUT ${CORVEL_XMLLITE_LIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${CORVEL_DLLTOOL} -m ${CORVEL_DLLTOOL_MACHINE} ${CORVEL_DLLTOOL_FLAGS}
            -d ${CORVEL_XMLLITE_DEF} -l ${CORVEL_XMLLITE_LIB}
    DEPENDS ${CORVEL_XMLLITE_DEF}
    COMMENT "xmllite import library")
add_custom_target(corvel_xmllite_import DEPENDS ${CORVEL_XMLLITE_LIB})
add_library(xmllite STATIC IMPORTED GLOBAL)
set_target_properties(xmllite PROPERTIES IMPORTED_LOCATION ${CORVEL_XMLLITE_LIB})
add_dependencies(xmllite corvel_xmllite_import)
