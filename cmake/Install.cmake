# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place, in two components: `runtime` (the
# library, the tool, the udev rule) and `development` (the header, the CMake
# package and the pkg-config file, or the .def on Windows).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
    # The DLL and the tool side by side, as a host folder holds them.
    install(TARGETS kovra
        RUNTIME DESTINATION . COMPONENT runtime
        ARCHIVE DESTINATION lib COMPONENT import_library)
    install(TARGETS kovra_tool RUNTIME DESTINATION . COMPONENT runtime)
    install(FILES ${KOVRA_PUBLIC_HEADER}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
    install(FILES HarrowfenKOVRA_DLL.def LICENSE DESTINATION . COMPONENT development)
    return()
endif()

install(TARGETS kovra EXPORT kovraTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        NAMELINK_COMPONENT development)
install(FILES ${KOVRA_PUBLIC_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS kovra_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Where udev reads packaged rules below the prefix; a local install under
# /usr/local is not read by udev, so the README says to copy the rule to /etc.
install(FILES packaging/60-kovra.rules DESTINATION lib/udev/rules.d COMPONENT runtime)

# find_package(kovra) -> kovra::kovra, with a version check.
set(kovra_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kovra)
install(EXPORT kovraTargets NAMESPACE kovra:: DESTINATION ${kovra_cmake_dir}
    COMPONENT development)
configure_package_config_file(packaging/kovraConfig.cmake.in
    ${PROJECT_BINARY_DIR}/kovraConfig.cmake INSTALL_DESTINATION ${kovra_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kovraConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kovraConfig.cmake ${PROJECT_BINARY_DIR}/kovraConfigVersion.cmake
    DESTINATION ${kovra_cmake_dir} COMPONENT development)

# pkg-config: paths relative to the .pc file, so that the file is right
# wherever the tree is installed or unpacked (--prefix, DESTDIR, packages).
file(RELATIVE_PATH KOVRA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" KOVRA_PC_TO_PREFIX "${KOVRA_PC_TO_PREFIX}")
configure_file(packaging/kovra.pc.in ${PROJECT_BINARY_DIR}/kovra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kovra.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The tool's man page, written by help2man from `kovra --help` and
# `kovra --version` (through the emulator when cross-building), and its bash
# completion.
find_program(KOVRA_HELP2MAN help2man)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "kovra: cross-building without an emulator to run the tool: no man page")
elseif(KOVRA_HELP2MAN)
    set(kovra_run_tool ${PROJECT_BINARY_DIR}/kovra-for-help2man)
    string(JOIN " " kovra_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    file(GENERATE OUTPUT ${kovra_run_tool}
        CONTENT "#!/bin/sh\nexec ${kovra_emulator} '$<TARGET_FILE:kovra_tool>' \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
            WORLD_READ WORLD_EXECUTE)
    set(kovra_man ${PROJECT_BINARY_DIR}/kovra.1)
    add_custom_command(OUTPUT ${kovra_man}
        COMMAND ${KOVRA_HELP2MAN} --no-info --section=1
                "--name=drive a KOVRA USB guiding adapter"
                --include=${PROJECT_SOURCE_DIR}/packaging/kovra.h2m
                --output=${kovra_man} ${kovra_run_tool}
        DEPENDS kovra_tool ${PROJECT_SOURCE_DIR}/packaging/kovra.h2m
        COMMENT "Man page kovra.1"
        VERBATIM)
    add_custom_target(kovra_man ALL DEPENDS ${kovra_man})
    install(FILES ${kovra_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
else()
    message(WARNING "help2man not found (scripts/install-deps installs it): no man page")
endif()
install(FILES packaging/kovra.bash-completion DESTINATION
    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kovra COMPONENT runtime)
