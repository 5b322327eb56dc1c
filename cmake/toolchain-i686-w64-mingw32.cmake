# 32-bit Windows (i686) with mingw-w64: the drop-in DLL for 32-bit hosts.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KOVRA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
