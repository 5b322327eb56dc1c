# SPDX-License-Identifier: MIT
# The Windows zip, made by cpack from the install rules (cmake/Install.cmake)
# with the project's one version number: kovra-<version>-windows.zip holding
# x86/ and x64/ (each with HarrowfenKOVRA_DLL.dll and kovra.exe),
# include/kovra.h, HarrowfenKOVRA_DLL.def, LICENSE and INSTALL.txt (where each
# DLL goes). scripts/build-msi puts it beside the installers. Linux packages are
# made by debian/ (dpkg-buildpackage), not here.
set(CPACK_PACKAGE_NAME kovra)
set(CPACK_PACKAGE_VENDOR kovra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Drive a KOVRA USB guiding adapter: four guide lines and a two-colour LED")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

# A 32-bit and a 64-bit build are separate builds of this project; the
# zip takes each one's runtime component into its own folder, and the
# header and .def once. cpack runs in either build, with the other's
# directory given here.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(kovra_x86_default ${PROJECT_BINARY_DIR})
    set(kovra_x64_default "")
else()
    set(kovra_x86_default "")
    set(kovra_x64_default ${PROJECT_BINARY_DIR})
endif()
set(KOVRA_ZIP_BUILD_X86 "${kovra_x86_default}" CACHE PATH "32-bit Windows build for the zip")
set(KOVRA_ZIP_BUILD_X64 "${kovra_x64_default}" CACHE PATH "64-bit Windows build for the zip")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME kovra-${PROJECT_VERSION}-windows)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
foreach(arch X86 X64)
    string(TOLOWER ${arch} folder)
    if(KOVRA_ZIP_BUILD_${arch})
        list(APPEND CPACK_INSTALL_CMAKE_PROJECTS
            "${KOVRA_ZIP_BUILD_${arch}};kovra;runtime;/${folder}")
    else()
        message(STATUS "kovra: no ${folder} build given (KOVRA_ZIP_BUILD_${arch}); "
                       "the zip will lack its folder")
    endif()
endforeach()
list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};kovra;development;/")

include(CPack)
