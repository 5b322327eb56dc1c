# SPDX-License-Identifier: MIT
# The guests of a hidapi build (included by CMakeLists.txt here). hidapi's
# hidraw flavour meets the adapter on both rigs; its libusb flavour sees USB
# devices only, so it meets the gadget alone.
if(KOVRA_HIDAPI_FLAVOUR STREQUAL "hidraw")
    # run-tool-tests takes '-' for no emulated server: CMake drops an empty argument.
    set(kovra_hidapi_serve -)
    if(kovra_serve)
        set(kovra_hidapi_serve ${kovra_serve})
    endif()
    kovra_guest_test(hidapi.uhid --env GTEST_FILTER=*Uhid*:HidapiOnUhid* -- bash
        ${CMAKE_CURRENT_SOURCE_DIR}/run-each
        $<TARGET_FILE:kovra_real_hidraw_test> $<TARGET_FILE:kovra_hidapi_real_test>)
    kovra_guest_test(hidapi.gadget --env GTEST_FILTER=*Gadget* --
        $<TARGET_FILE:kovra_real_hidraw_test>)
    kovra_guest_test(hidapi.tool -- bash ${CMAKE_CURRENT_SOURCE_DIR}/run-tool-tests
        $<TARGET_FILE:kovra_tool> $<TARGET_FILE:kovra_test_adapter> ${kovra_hidapi_serve} real_nodes)
    kovra_guest_test(hidapi.tool.gadget --env KOVRA_TEST_RIG=gadget -- bash
        ${CMAKE_CURRENT_SOURCE_DIR}/run-tool-tests
        $<TARGET_FILE:kovra_tool> $<TARGET_FILE:kovra_test_adapter> - real_nodes)
endif()
if(KOVRA_HIDAPI_FLAVOUR STREQUAL "libusb")
    # The gadget alone, and of the suite the cases that need no uhid device
    # to be seen by the backend. Left out, with what the libusb flavour does
    # instead: a wedged OUT endpoint fails a write after hidapi's own 1 s,
    # not usbhid's 5 s; after a USB disconnect hidapi still hands out the
    # reports it had queued, so the first status call answers; and hidapi
    # 0.13's read thread takes reports from the device only while the
    # program reads (2 s of a 50 ms stream left one report queued, where the
    # hidraw flavour had 40), so after the status call's 300 ms pause the
    # answer of a 50 ms stream or of an answering adapter is an old one.
    set(kovra_libusb_cases
        *CommandsWrite*/Gadget:*ASilentAdapter*/Gadget:*GadgetStreamingEvery1ms*
        *GadgetStreamingEvery10ms*:*GadgetSilentAfterACommand*:*GadgetOneReportThenSilent*)
    string(REPLACE ";" ":" kovra_libusb_cases "${kovra_libusb_cases}")
    kovra_guest_test(hidapi.libusb.gadget
        --env GTEST_FILTER=${kovra_libusb_cases}:HidapiLibusbOnGadget* -- bash
        ${CMAKE_CURRENT_SOURCE_DIR}/run-each
        $<TARGET_FILE:kovra_real_hidraw_test> $<TARGET_FILE:kovra_hidapi_real_test>)
endif()
if(KOVRA_HIDAPI_FLAVOUR STREQUAL "libusb")
    kovra_guest_test(hidapi.libusb.tool -- bash ${CMAKE_CURRENT_SOURCE_DIR}/hidapi_libusb_tool.sh
        $<TARGET_FILE:kovra_tool> $<TARGET_FILE:kovra_test_adapter>)
endif()
