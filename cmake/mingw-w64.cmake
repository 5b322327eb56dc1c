# SPDX-License-Identifier: MIT
# Cross-builds for Windows with the Debian mingw-w64 compilers whose thread
# model is posix (the win32 model lacks std::mutex, which GoogleTest needs,
# and kovra serve runs threads). The DLL links no C++ runtime (see
# kovra_windows_dll), so the thread model does not reach it: linked with the
# win32 model's compiler it comes out the same.
# The preset names the target in KOVRA_MINGW_TRIPLE: i686-w64-mingw32 for
# the 32-bit DLL, x86_64-w64-mingw32 for the 64-bit one.
if(NOT KOVRA_MINGW_TRIPLE MATCHES "^(i686|x86_64)-w64-mingw32$")
    message(FATAL_ERROR "KOVRA_MINGW_TRIPLE is '${KOVRA_MINGW_TRIPLE}'; "
                        "use i686-w64-mingw32 or x86_64-w64-mingw32")
endif()
# The checks' own test projects read this file again: hand them the triple.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOVRA_MINGW_TRIPLE)

set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${KOVRA_MINGW_TRIPLE})
set(CMAKE_C_COMPILER ${KOVRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVRA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KOVRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
