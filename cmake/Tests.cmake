# lumenveil_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable, each test its own CTest
# case, run offscreen so that widget tests need no display.
function(lumenveil_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumenveil_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    lumenveil_strict(${name})
    # The environment goes through env(1): as an ENVIRONMENT property the discovery would split the
    # list and keep only its first variable.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
        "env;QT_QPA_PLATFORM=offscreen;LUMENVEIL_BUILD_DIR=${CMAKE_BINARY_DIR};LUMENVEIL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
