# Windows build (mingw-w64 i686, tests under Wine). Filled in by the Windows build work.
