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
    install(FILES include/kovra.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
    install(FILES HarrowfenKOVRA_DLL.def DESTINATION . COMPONENT development)
    return()
endif()

install(TARGETS kovra EXPORT kovraTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        NAMELINK_COMPONENT development)
install(FILES include/kovra.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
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
