# The phone program's Windows build (windows/), a project of its own built by mingw-w64 into
# build/windows when mingw-w64 is there; its test runs LumenVeilSPV.exe under Wine.
set(LUMENVEIL_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
set(LUMENVEIL_WINDOWS_EXE ${LUMENVEIL_WINDOWS_DIR}/LumenVeilSPV.exe)
find_program(LUMENVEIL_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT LUMENVEIL_MINGW_CXX)
    message(STATUS "x86_64-w64-mingw32-g++ not found: no Windows build of the phone program")
    return()
endif()
include(ExternalProject)
ExternalProject_Add(LumenVeilSPV_windows
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/windows
    BINARY_DIR ${LUMENVEIL_WINDOWS_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/windows-project
    CMAKE_ARGS --toolchain ${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    INSTALL_COMMAND ""
    # Its own build decides what is out of date.
    BUILD_ALWAYS ON)
