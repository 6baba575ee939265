# Windows build: mingw-w64 i686 or x86_64 (cmake/mingw-w64-*.cmake), run and tested under Wine.

# GoogleTest from Debian's sources, cross-built with this toolchain. Added before the project's
# definitions below so that it builds with its own settings. It defines GTest::gtest,
# GTest::gtest_main (and the gmock pair) itself, the names find_package(GTest) gives natively.
if(CORVEL_TESTS)
    set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
    set(INSTALL_GTEST OFF)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

enable_language(RC)

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# libgcc, libstdc++ and winpthread linked in, so that the DLL and the programs import only
# system DLLs and run on a machine (or a Wine prefix) that has no mingw runtime.
add_link_options(-static)

# Wine runner: every Windows program the build runs (tests through ctest, tools by hand) goes
# through it. The prefix lives in the build tree and is made on first use, under a lock so that
# parallel ctest runs do not each start creating it. Both builds use a 64-bit (WoW64) prefix,
# which runs 32-bit and 64-bit programs alike, as 64-bit Windows does: `wine` starts either,
# by the program's own PE header. A 32-bit program sees what it would on 64-bit Windows:
# SysWOW64 as its system folder (so it starts the 32-bit regsvr32) and the 32-bit registry
# view, where HKLM\Software\Classes\CLSID is Wow6432Node's.
#
# Where this machine's kernel runs no 32-bit x86 code (scripts/binfmt probes it here), Wine's
# 32-bit side runs under qemu-i386, registered in a namespace of scripts/binfmt: the runner
# enters one unless its caller has (scripts/test enters one for all the Windows stages).
set(CORVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
    include(${CMAKE_CURRENT_LIST_DIR}/WineArm64.cmake)
else()
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/binfmt probe
                OUTPUT_VARIABLE CORVEL_X86_MODE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(CORVEL_X86_MODE STREQUAL "emulated")
    set(CORVEL_ENTER_BINFMT "[ -n \"$CORVEL_BINFMT\" ] || exec \"${CMAKE_SOURCE_DIR}/scripts/binfmt\" run -- \"$0\" \"$@\"")
else()
    set(CORVEL_ENTER_BINFMT "# 32-bit x86 programs run natively here.")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run @ONLY CONTENT [=[#!/bin/sh
# Runs a Windows program under Wine in the build tree's prefix: wine-run PROGRAM.exe ARGS...
set -e
@CORVEL_ENTER_BINFMT@
# CORVEL_WINEPREFIX picks another prefix, for tests that need one of their own.
export WINEPREFIX="${CORVEL_WINEPREFIX:-@CORVEL_WINEPREFIX@}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts, no desktop menu entries.
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
# The mark names the architecture, so that a prefix made as another one is made again.
ready="$WINEPREFIX/.corvel-ready-$WINEARCH"
if [ ! -f "$ready" ]; then
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$ready" ]; then
        # A prefix without the mark is a creation that was cut short: start again.
        wineserver -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
        echo "wine-run: creating $WINEPREFIX" >&2
        if ! wineboot -i >"$WINEPREFIX.log" 2>&1; then
            echo "wine-run: wineboot failed, see $WINEPREFIX.log" >&2
            exit 1
        fi
        touch "$ready"
    fi
    exec 9>&-
fi
exec wine "$@"
]=])
endif()
file(CHMOD ${CMAKE_BINARY_DIR}/wine-run
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

include(${CMAKE_CURRENT_LIST_DIR}/Testing.cmake)
