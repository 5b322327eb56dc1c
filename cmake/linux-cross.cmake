# SPDX-License-Identifier: MIT
# Cross-builds for Arm Linux with Debian's cross compilers. The preset names
# the target in KOVRA_CROSS_TRIPLE: aarch64-linux-gnu for arm64,
# arm-linux-gnueabihf for armhf. The target's libraries come from its
# multiarch packages (pkg-config reads only their .pc files, or the host's
# would be found and the link fail); the tests run under qemu-user, with the
# target's C and C++ runtime from the multiarch packages libc6 and libstdc++6.
if(KOVRA_CROSS_TRIPLE STREQUAL "aarch64-linux-gnu")
    set(CMAKE_SYSTEM_PROCESSOR aarch64)
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
elseif(KOVRA_CROSS_TRIPLE STREQUAL "arm-linux-gnueabihf")
    set(CMAKE_SYSTEM_PROCESSOR armv7l)
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
    # 64-bit file offsets and times: without them readdir fails with
    # EOVERFLOW on file systems with 64-bit inode numbers, and time_t ends
    # in 2038.
    set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
    set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
else()
    message(FATAL_ERROR "KOVRA_CROSS_TRIPLE is '${KOVRA_CROSS_TRIPLE}'; "
                        "use aarch64-linux-gnu or arm-linux-gnueabihf")
endif()
# The checks' own test projects read this file again: hand them the triple.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOVRA_CROSS_TRIPLE)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KOVRA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KOVRA_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KOVRA_CROSS_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${KOVRA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KOVRA_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
