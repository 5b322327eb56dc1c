# 64-bit Windows (x86_64) with mingw-w64: the DLL for 64-bit hosts.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOVRA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
