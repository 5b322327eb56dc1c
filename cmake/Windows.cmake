# SPDX-License-Identifier: MIT
# The Windows build: the DLL named and exported as 32-bit
# hosts expect it, and (when cross-building) a Wine prefix and runner so that
# CTest runs the Windows test programs under Wine.
enable_language(RC)

# Every program and the DLL carry their C and C++ runtimes inside, so that
# they need no DLLs but the system's (libstdc++, libgcc and winpthread
# included: -static-libgcc and -static-libstdc++ alone still import the last).
add_link_options(-static)

# Turns the shared library target into HarrowfenKOVRA_DLL.dll: the names and
# ordinals of the .def (which also maps them to the __stdcall symbols on
# i686), the loader's notifications and the version resource.
#
# The DLL is loaded into host processes as a driver's DLL is, and is kept as
# small: it compiles the sources of kovra_core and of the Win32 backend
# itself (the same files the tests and the tool use), without exceptions or
# run-time type information, each function and datum in a section of its own
# so that the linker drops what nothing calls, and links them with the C
# compiler: no C++ runtime library, so a use of one on the DLL's paths (a
# std::string, a throw) fails to link instead of adding 100 kB.
function(kovra_windows_dll target)
    set(rc ${PROJECT_BINARY_DIR}/HarrowfenKOVRA_DLL.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/HarrowfenKOVRA_DLL.rc.in ${rc} @ONLY)
    # Each part's sources, with its include folders, definitions, options
    # and libraries.
    foreach(part kovra_core kovra_platform)
        get_target_property(sources ${part} SOURCES)
        get_target_property(folder ${part} SOURCE_DIR)
        foreach(source IN LISTS sources)
            if(NOT IS_ABSOLUTE ${source})
                set(source ${folder}/${source})
            endif()
            target_sources(${target} PRIVATE ${source})
        endforeach()
        target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${part},INCLUDE_DIRECTORIES>)
        target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${part},COMPILE_DEFINITIONS>)
        target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${part},COMPILE_OPTIONS>)
        get_target_property(libraries ${part} LINK_LIBRARIES)
        if(libraries)
            list(REMOVE_ITEM libraries kovra_core)
            target_link_libraries(${target} PRIVATE ${libraries})
        endif()
    endforeach()
    target_link_libraries(${target} PRIVATE kovra_warnings)
    target_sources(${target} PRIVATE
        ${PROJECT_SOURCE_DIR}/HarrowfenKOVRA_DLL.def
        ${PROJECT_SOURCE_DIR}/src/dll_main.cpp
        ${rc})
    set_target_properties(${target} PROPERTIES
        PREFIX "" OUTPUT_NAME HarrowfenKOVRA_DLL LINKER_LANGUAGE C)
    target_compile_options(${target} PRIVATE -Os -fno-exceptions -fno-rtti -ffunction-sections
                           -fdata-sections -fno-threadsafe-statics)  # as the Win32 backend
    # Release builds leave out the symbol table.
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--gc-sections
                        $<$<CONFIG:Release,MinSizeRel>:-s>)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        kovra_stdcall_import_library(${target})
    endif()
endfunction()

# On i686 a caller compiled against the header asks for the decorated
# __stdcall symbols (KOVRA_Open@0, KOVRA_SetAll@20), which the import library
# the linker writes from the plain .def does not have. This replaces it with
# one from a decorated copy of the .def, each name given the size of its
# arguments as the header declares them (4 bytes each: 32-bit integers and
# pointers), whose symbols import the plain names.
function(kovra_stdcall_import_library target)
    file(READ ${KOVRA_PUBLIC_HEADER} header)
    string(REGEX MATCHALL "KOVRA_CALL[ \t\r\n]+KOVRA_[A-Za-z]+\\([^)]*\\)" declarations
           "${header}")
    foreach(declaration IN LISTS declarations)
        string(REGEX REPLACE "^KOVRA_CALL[ \t\r\n]+(KOVRA_[A-Za-z]+)\\(([^)]*)\\)$" "\\1"
               name "${declaration}")
        string(REGEX REPLACE "^KOVRA_CALL[ \t\r\n]+(KOVRA_[A-Za-z]+)\\(([^)]*)\\)$" "\\2"
               arguments "${declaration}")
        string(STRIP "${arguments}" arguments)
        set(bytes 0)
        if(NOT arguments STREQUAL "void")
            string(REGEX REPLACE "[^,]" "" commas "${arguments}")
            string(LENGTH "${commas}" count)
            math(EXPR bytes "(${count} + 1) * 4")
        endif()
        set(bytes_${name} ${bytes})
    endforeach()

    file(STRINGS ${PROJECT_SOURCE_DIR}/HarrowfenKOVRA_DLL.def lines)
    set(decorated "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*(KOVRA_[A-Za-z]+)[ \t]+(@[0-9]+)")
            if(NOT DEFINED bytes_${CMAKE_MATCH_1})
                message(FATAL_ERROR "${CMAKE_MATCH_1} is in the .def but not in kovra.h")
            endif()
            string(APPEND decorated "    ${CMAKE_MATCH_1}@${bytes_${CMAKE_MATCH_1}} ${CMAKE_MATCH_2}\n")
        else()
            string(APPEND decorated "${line}\n")
        endif()
    endforeach()
    set(def ${PROJECT_BINARY_DIR}/HarrowfenKOVRA_DLL-stdcall.def)
    file(WRITE ${def} "${decorated}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/include/kovra.h.in ${PROJECT_SOURCE_DIR}/HarrowfenKOVRA_DLL.def)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_DLLTOOL} --def ${def} --kill-at --dllname $<TARGET_FILE_NAME:${target}>
                --output-lib $<TARGET_LINKER_FILE:${target}>
        COMMENT "Import library for __stdcall callers"
        VERBATIM)
endfunction()

# Windows test programs run under Wine, each build folder with a prefix of
# its own, made here once: concurrent first starts on a new prefix fail.
if(CMAKE_CROSSCOMPILING AND KOVRA_TESTING)
    find_program(KOVRA_WINE wine)
    find_program(KOVRA_WINEBOOT wineboot)
    find_program(KOVRA_WINESERVER wineserver)
    if(NOT KOVRA_WINE OR NOT KOVRA_WINEBOOT OR NOT KOVRA_WINESERVER)
        message(FATAL_ERROR "The Windows tests run under Wine, which was not found: "
                            "install wine (scripts/install-deps) or configure with -DBUILD_TESTING=OFF")
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(arch win32)  # smaller and quicker to make; runs 32-bit programs only
    else()
        set(arch win64)
    endif()
    set(KOVRA_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
    set(env --unset=DISPLAY --unset=WAYLAND_DISPLAY WINEPREFIX=${KOVRA_WINEPREFIX}
        WINEARCH=${arch} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=\;winemenubuilder.exe=d")
    if(NOT EXISTS ${KOVRA_WINEPREFIX}/kovra-ready)
        message(STATUS "Making the Wine prefix ${KOVRA_WINEPREFIX} (${arch})")
        file(REMOVE_RECURSE ${KOVRA_WINEPREFIX})
        # Output to files, not pipes: Wine's helper processes inherit them and
        # would hold a pipe open long after wineboot returns.
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env ${env} ${KOVRA_WINEBOOT} --init
            COMMAND_ECHO NONE
            OUTPUT_FILE ${PROJECT_BINARY_DIR}/wine-prefix.log
            ERROR_FILE ${PROJECT_BINARY_DIR}/wine-prefix.log
            RESULT_VARIABLE made)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env ${env} ${KOVRA_WINESERVER} -w
            OUTPUT_QUIET ERROR_QUIET)
        if(NOT made EQUAL 0)
            message(FATAL_ERROR "wineboot failed (${made}): see ${PROJECT_BINARY_DIR}/wine-prefix.log")
        endif()
        file(TOUCH ${KOVRA_WINEPREFIX}/kovra-ready)
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${PROJECT_BINARY_DIR}/wine-run
        @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
endif()
