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
    # Where each DLL goes, for those who place it by hand, with Windows' line
    # ends.
    configure_file(packaging/windows/INSTALL.txt.in ${PROJECT_BINARY_DIR}/INSTALL.txt @ONLY
        NEWLINE_STYLE CRLF)
    install(FILES HarrowfenKOVRA_DLL.def LICENSE ${PROJECT_BINARY_DIR}/INSTALL.txt
        DESTINATION . COMPONENT development)
    return()
endif()

install(TARGETS kovra EXPORT kovraTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        NAMELINK_COMPONENT development)
install(FILES ${KOVRA_PUBLIC_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS kovra_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Where udev reads packaged rules below the prefix /usr. udev reads nothing
# below another prefix (/usr/local, /opt/...): the install says how to put
# the rule in /etc/udev/rules.d and apply it without replugging.
install(FILES packaging/60-kovra.rules DESTINATION lib/udev/rules.d COMPONENT runtime)
install(CODE [[
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "udev does not read ${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d. To give the "
        "adapter to the group plugdev and the user at the seat, run:\n"
        "  sudo cp ${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d/60-kovra.rules /etc/udev/rules.d/\n"
        "  sudo udevadm control --reload && sudo udevadm trigger")
endif()
]] COMPONENT runtime)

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

# pkg-config: the prefix the install is made for (cmake --install --prefix
# included), written out plainly, so that pkg-config drops the system's own
# folders (-I/usr/include) from what it prints. Made when installing.
install(CODE "
    set(CMAKE_INSTALL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
    set(CMAKE_INSTALL_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
    set(PROJECT_VERSION ${PROJECT_VERSION})
    set(KOVRA_PC_PREFIX \${CMAKE_INSTALL_PREFIX})
    configure_file([[${PROJECT_SOURCE_DIR}/packaging/kovra.pc.in]]
        [[${PROJECT_BINARY_DIR}/pkgconfig/kovra.pc]] @ONLY)" COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/kovra.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The tool's man page and its bash completion, written by kovra-manual from
# the tables that the tool's parser and help read (through the emulator when
# cross-building).
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "kovra: cross-building without an emulator to run kovra-manual: "
                   "no man page or bash completion")
else()
    set(kovra_man ${PROJECT_BINARY_DIR}/kovra.1)
    set(KOVRA_COMPLETION ${PROJECT_BINARY_DIR}/kovra.bash-completion)
    # A target named as the command runs through the emulator when there is one.
    add_custom_command(OUTPUT ${kovra_man} ${KOVRA_COMPLETION}
        COMMAND kovra_manual man ${PROJECT_VERSION} > ${kovra_man}
        COMMAND kovra_manual completion > ${KOVRA_COMPLETION}
        DEPENDS kovra_manual
        COMMENT "Man page kovra.1 and the bash completion")
    add_custom_target(kovra_man ALL DEPENDS ${kovra_man} ${KOVRA_COMPLETION})
    install(FILES ${kovra_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    install(FILES ${KOVRA_COMPLETION} DESTINATION
        ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kovra COMPONENT runtime)
endif()
# kovra serve as a systemd service, not enabled by the install, made for
# the prefix installed to (systemd reads PREFIX/lib/systemd/system for /usr
# and /usr/local). Its options: /etc/default/kovra-serve, whose commented
# template the install puts in SYSCONFDIR/default.
install(CODE "
    set(KOVRA_SERVE_DEFAULTS /etc/default/kovra-serve)
    set(KOVRA_TOOL \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kovra\")
    configure_file([[${PROJECT_SOURCE_DIR}/packaging/kovra-serve.service.in]]
        [[${PROJECT_BINARY_DIR}/systemd/kovra-serve.service]] @ONLY)" COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/systemd/kovra-serve.service DESTINATION lib/systemd/system
    COMPONENT runtime)
# The template goes to the configuration folder of the prefix configured
# (/etc for /usr), or below the prefix given to cmake --install when that is
# another, so that an install into a scratch prefix writes nothing in /etc.
install(CODE "
    set(etc [[${CMAKE_INSTALL_FULL_SYSCONFDIR}]])
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL [[${CMAKE_INSTALL_PREFIX}]])
        set(etc \${CMAKE_INSTALL_PREFIX}/etc)
    endif()
    file(INSTALL [[${PROJECT_SOURCE_DIR}/packaging/kovra-serve.default]]
        DESTINATION \${etc}/default RENAME kovra-serve)" COMPONENT runtime)

# kovra(3), the C API, written from the public header's own comments.
set(kovra_man3 ${PROJECT_BINARY_DIR}/kovra.3)
add_custom_command(OUTPUT ${kovra_man3}
    COMMAND awk -v version=${PROJECT_VERSION} -f ${PROJECT_SOURCE_DIR}/packaging/header2man.awk
            ${KOVRA_PUBLIC_HEADER} > ${kovra_man3}
    DEPENDS ${KOVRA_PUBLIC_HEADER} ${PROJECT_SOURCE_DIR}/packaging/header2man.awk
    COMMENT "Man page kovra.3")
add_custom_target(kovra_man3 ALL DEPENDS ${kovra_man3})
install(FILES ${kovra_man3} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
# A page for each function that refers to kovra(3), so that man KOVRA_Open
# finds it: one for each name of the export list.
file(STRINGS ${PROJECT_SOURCE_DIR}/HarrowfenKOVRA_DLL.def kovra_exports REGEX "^ *KOVRA_[A-Za-z]+ +@")
set(kovra_function_pages "")
foreach(line ${kovra_exports})
    string(REGEX REPLACE "^ *(KOVRA_[A-Za-z]+).*" "\\1" name "${line}")
    set(page ${PROJECT_BINARY_DIR}/man3/${name}.3)
    file(CONFIGURE OUTPUT ${page} CONTENT ".so man3/kovra.3\n")
    list(APPEND kovra_function_pages ${page})
endforeach()
install(FILES ${kovra_function_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
    COMPONENT development)
