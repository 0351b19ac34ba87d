# lumenveil_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable, each test its own CTest
# case, run offscreen so that widget tests need no display.
function(lumenveil_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumenveil_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    lumenveil_strict(${name})
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LUMENVEIL_BUILD_DIR=${CMAKE_BINARY_DIR};LUMENVEIL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
