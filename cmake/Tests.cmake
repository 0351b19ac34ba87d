# lumenveil_link_fault(<test> <library>): puts a fault library, one that stands between the test
# and the C library, into a test, needed even though the test calls nothing of it.
function(lumenveil_link_fault test library)
    target_link_libraries(${test} PRIVATE -Wl,--push-state,--no-as-needed ${library} -Wl,--pop-state)
endfunction()

# lumenveil_add_test(<name> SOURCES ... LIBS ... [PROPERTIES ...] [WRAPPER ...]): one GoogleTest
# executable, each test its own CTest case (with the CTest PROPERTIES given), run offscreen so that
# widget tests need no display, and through the WRAPPER command when one is given.
function(lumenveil_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES;WRAPPER" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumenveil_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    lumenveil_strict(${name})
    # The environment goes through env(1): as an ENVIRONMENT property the discovery would split the
    # list and keep only its first variable.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
        "env;QT_QPA_PLATFORM=offscreen;LUMENVEIL_BUILD_DIR=${CMAKE_BINARY_DIR};LUMENVEIL_SOURCE_DIR=${CMAKE_SOURCE_DIR};${ARG_WRAPPER}")
    if(ARG_PROPERTIES)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${ARG_PROPERTIES})
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
    endif()
endfunction()

# lumenveil_add_wire_test(<name> ...): as lumenveil_add_test, each test run in a user and network
# namespace of its own (`unshare -rn`), where it brings the loopback up: the phone link's ports,
# 990 among them, are then free, and nothing leaves the machine.
function(lumenveil_add_wire_test name)
    lumenveil_add_test(${name} ${ARGN} WRAPPER unshare -rn)
endfunction()
