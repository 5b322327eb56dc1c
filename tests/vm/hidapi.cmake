# SPDX-License-Identifier: MIT
# The guests of a hidapi build (included by CMakeLists.txt here). hidapi's
# hidraw flavour meets the adapter on both rigs; its libusb flavour sees USB
# devices only, so it meets the gadget alone.
if(KOVRA_HIDAPI_FLAVOUR STREQUAL "hidraw")
    kovra_guest_test(hidapi.uhid --env GTEST_FILTER=*Uhid*:HidapiOnUhid* -- bash
        ${CMAKE_CURRENT_SOURCE_DIR}/run-each
        $<TARGET_FILE:kovra_real_hidraw_test> $<TARGET_FILE:kovra_hidapi_real_test>)
    kovra_guest_test(hidapi.gadget --env GTEST_FILTER=*Gadget* --
        $<TARGET_FILE:kovra_real_hidraw_test>)
    kovra_guest_test(hidapi.tool -- bash ${CMAKE_CURRENT_SOURCE_DIR}/run-tool-tests
        $<TARGET_FILE:kovra_tool> $<TARGET_FILE:kovra_test_adapter> "${kovra_serve}" real_nodes)
    kovra_guest_test(hidapi.tool.gadget --env KOVRA_TEST_RIG=gadget -- bash
        ${CMAKE_CURRENT_SOURCE_DIR}/run-tool-tests
        $<TARGET_FILE:kovra_tool> $<TARGET_FILE:kovra_test_adapter> "" real_nodes)
endif()
