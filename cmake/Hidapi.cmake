# SPDX-License-Identifier: MIT
# hidapi for the hidapi backend: kovra_hidapi, an interface target.
#
# KOVRA_HIDAPI_FLAVOUR picks the library on Linux: hidraw (hidapi-hidraw:
# the kernel's hidraw nodes, found through udev) or libusb (hidapi-libusb:
# the USB device itself, through libusb). Other systems have one hidapi.
#
# Where the system ships hidapi's static archive (Debian does), the library
# takes its own copy of it, its symbols hidden: a host that uses hidapi
# itself keeps its own state, and the backend's hid_exit cannot end a libusb
# context that the host still uses. Elsewhere it links the shared hidapi.
set(KOVRA_HIDAPI_FLAVOUR hidraw CACHE STRING "hidapi's flavour on Linux: hidraw or libusb")
set_property(CACHE KOVRA_HIDAPI_FLAVOUR PROPERTY STRINGS hidraw libusb)

find_package(PkgConfig REQUIRED)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    if(NOT KOVRA_HIDAPI_FLAVOUR MATCHES "^(hidraw|libusb)$")
        message(FATAL_ERROR "KOVRA_HIDAPI_FLAVOUR is '${KOVRA_HIDAPI_FLAVOUR}'; use hidraw or libusb")
    endif()
    set(kovra_hidapi_module hidapi-${KOVRA_HIDAPI_FLAVOUR})
else()
    set(kovra_hidapi_module hidapi)
endif()
# 0.13: hid_get_device_info.
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET ${kovra_hidapi_module}>=0.13)

add_library(kovra_hidapi INTERFACE)
find_library(KOVRA_HIDAPI_ARCHIVE NAMES lib${kovra_hidapi_module}.a
             HINTS ${HIDAPI_LIBRARY_DIRS})
if(KOVRA_HIDAPI_ARCHIVE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The archive's own dependencies, which its .pc file does not name.
    if(KOVRA_HIDAPI_FLAVOUR STREQUAL "hidraw")
        pkg_check_modules(HIDAPI_NEEDS REQUIRED IMPORTED_TARGET libudev)
    else()
        pkg_check_modules(HIDAPI_NEEDS REQUIRED IMPORTED_TARGET libusb-1.0)
    endif()
    find_package(Threads REQUIRED)
    target_include_directories(kovra_hidapi INTERFACE ${HIDAPI_INCLUDE_DIRS})
    target_link_libraries(kovra_hidapi INTERFACE ${KOVRA_HIDAPI_ARCHIVE}
        PkgConfig::HIDAPI_NEEDS Threads::Threads)
    message(STATUS "hidapi backend: ${kovra_hidapi_module}, the library's own copy "
                   "(${KOVRA_HIDAPI_ARCHIVE})")
else()
    target_link_libraries(kovra_hidapi INTERFACE PkgConfig::HIDAPI)
    message(STATUS "hidapi backend: ${kovra_hidapi_module}, shared")
endif()
