# Cross toolchain for the ARM64 Windows build (Windows on ARM): Debian's clang-15 and lld-15
# for aarch64-w64-mingw32, over the sysroot scripts/toolchain-arm64 builds from Debian's
# mingw-w64 and llvm-toolchain-15 source packages (ucrt, libc++, compiler-rt builtins). Debian
# has no mingw-w64 gcc for ARM64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CORVEL_MINGW_TRIPLE aarch64-w64-mingw32)

execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/toolchain-arm64 --prefix
                OUTPUT_VARIABLE CORVEL_ARM64_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE found)
if(NOT found EQUAL 0)
    message(FATAL_ERROR "No ARM64 toolchain: run scripts/toolchain-arm64 (or scripts/deps arm64)")
endif()

set(CMAKE_C_COMPILER ${CORVEL_ARM64_PREFIX}/bin/${CORVEL_MINGW_TRIPLE}-clang)
set(CMAKE_CXX_COMPILER ${CORVEL_ARM64_PREFIX}/bin/${CORVEL_MINGW_TRIPLE}-clang++)
# llvm-windres: takes windres's options and writes COFF for the triple in its name.
set(CMAKE_RC_COMPILER ${CORVEL_ARM64_PREFIX}/bin/${CORVEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${CORVEL_ARM64_PREFIX}/bin/${CORVEL_MINGW_TRIPLE}-ar)
set(CMAKE_RANLIB ${CORVEL_ARM64_PREFIX}/bin/${CORVEL_MINGW_TRIPLE}-ranlib)
# widl has no target of its own for ARM64: the x86_64 one's --win64 type library (SYS_WIN64)
# is what an ARM64 process registers and loads.
set(CORVEL_WIDL x86_64-w64-mingw32-widl CACHE FILEPATH "widl for the type library")

set(CMAKE_FIND_ROOT_PATH ${CORVEL_ARM64_PREFIX}/${CORVEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
