# The Wine runner of the ARM64 build: the program runs under Debian 13's arm64 Wine, in the
# arm64 chroot that scripts/toolchain-arm64 built, emulated by qemu-user. The source and build
# trees are mounted in it at their own paths, so that every path means the same inside as out;
# the mounts live in a mount namespace that ends with the program (and the Wine server).
# Included by Windows.cmake, with CORVEL_WINEPREFIX set.
set(CORVEL_ARM64_BINDS --bind ${CMAKE_SOURCE_DIR})
cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${CMAKE_BINARY_DIR} NORMALIZE CORVEL_BINARY_IN_SOURCE)
if(NOT CORVEL_BINARY_IN_SOURCE)
    list(APPEND CORVEL_ARM64_BINDS --bind ${CMAKE_BINARY_DIR})
endif()
list(JOIN CORVEL_ARM64_BINDS " " CORVEL_ARM64_BINDS)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run-arm64 @ONLY CONTENT [=[#!/bin/sh
# Inside the chroot: wine-run-arm64 DIR PROGRAM.exe ARGS..., run in DIR.
set -e
cd "$1" 2>/dev/null || cd /
shift
export WINEPREFIX="${CORVEL_WINEPREFIX:-@CORVEL_WINEPREFIX@}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset DISPLAY WAYLAND_DISPLAY
ready="$WINEPREFIX/.corvel-ready-arm64"
if [ ! -f "$ready" ]; then
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$ready" ]; then
        # A prefix without the mark is a creation that was cut short: start again.
        wineserver -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
        echo "wine-run: creating $WINEPREFIX (arm64, emulated: about a minute)" >&2
        # No X server here: the null display driver, which still makes message-only windows.
        if ! { wineboot -i && wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f &&
               wineserver -w; } >"$WINEPREFIX.log" 2>&1 </dev/null 9>&-; then
            echo "wine-run: wineboot failed, see $WINEPREFIX.log" >&2
            exit 1
        fi
        touch "$ready"
    fi
    exec 9>&-
fi
# Under emulation a Wine server and its service processes take seconds to start: keep them
# for a while between programs. Started here, with no output of the program's: a service
# process that held the program's pipe would keep its reader waiting until it ended.
# wineserver exits with 2 when the prefix has a server already.
exec 9>"$WINEPREFIX.lock"
flock 9
# Neither may keep the lock's descriptor.
started=0
wineserver -p30 >/dev/null 2>&1 </dev/null 9>&- || started=$?
if [ "$started" -eq 0 ]; then wine cmd /c exit 0 >/dev/null 2>&1 </dev/null 9>&- || true; fi
exec 9>&-
exec wine "$@"
]=])
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run @ONLY CONTENT [=[#!/bin/sh
# Runs a Windows on ARM program under the arm64 Wine: wine-run PROGRAM.exe ARGS...
exec "@CMAKE_SOURCE_DIR@/scripts/toolchain-arm64" exec @CORVEL_ARM64_BINDS@ -- \
    /bin/sh "@CMAKE_BINARY_DIR@/wine-run-arm64" "$PWD" "$@"
]=])
foreach(runner wine-run wine-run-arm64)
    file(CHMOD ${CMAKE_BINARY_DIR}/${runner}
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
