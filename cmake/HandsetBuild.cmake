# The phone program for a handset (handset/), a project of its own built by arm-mingw32ce into
# build/handset. The toolchain is found in LUMENVEIL_CE_TOOLCHAIN (the folder holding its bin/),
# else in the cache folder where scripts/ce-toolchain makes it, else on the PATH. Without one,
# everything else is built.
set(LUMENVEIL_HANDSET_DIR ${CMAKE_BINARY_DIR}/handset)
set(LUMENVEIL_HANDSET_EXE ${LUMENVEIL_HANDSET_DIR}/LumenVeilSPV.exe)
set(compiler bin/arm-mingw32ce-g++)
if(DEFINED ENV{LUMENVEIL_CE_TOOLCHAIN})
    set(LUMENVEIL_CE_TOOLCHAIN "$ENV{LUMENVEIL_CE_TOOLCHAIN}")
    if(NOT EXISTS "${LUMENVEIL_CE_TOOLCHAIN}/${compiler}")
        message(FATAL_ERROR "LUMENVEIL_CE_TOOLCHAIN is \"${LUMENVEIL_CE_TOOLCHAIN}\", which holds no ${compiler}.")
    endif()
else()
    if(DEFINED ENV{XDG_CACHE_HOME})
        set(cache "$ENV{XDG_CACHE_HOME}")
    else()
        set(cache "$ENV{HOME}/.cache")
    endif()
    find_program(LUMENVEIL_CE_CXX arm-mingw32ce-g++ PATHS "${cache}/lumenveil/ce-toolchain/arm-mingw32ce/bin")
    if(NOT LUMENVEIL_CE_CXX)
        set(LUMENVEIL_CE_TOOLCHAIN "")
        message(NOTICE "No Windows CE ARM toolchain (scripts/ce-toolchain makes one): the handset's phone program and cabinet are not built.")
        return()
    endif()
    get_filename_component(LUMENVEIL_CE_TOOLCHAIN "${LUMENVEIL_CE_CXX}/../.." ABSOLUTE)
endif()
include(ExternalProject)
ExternalProject_Add(LumenVeilSPV_handset
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/handset
    BINARY_DIR ${LUMENVEIL_HANDSET_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/handset-project
    CMAKE_ARGS --toolchain ${CMAKE_SOURCE_DIR}/cmake/arm-mingw32ce.cmake
               -DLUMENVEIL_CE_TOOLCHAIN=${LUMENVEIL_CE_TOOLCHAIN}
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${LUMENVEIL_HANDSET_EXE}
    # Its own build decides what is out of date.
    BUILD_ALWAYS ON)
