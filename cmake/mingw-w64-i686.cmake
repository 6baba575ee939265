# Cross toolchain for the 32-bit Windows build: Debian's mingw-w64 i686 compilers.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CORVEL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
