# The handset build's toolchain: arm-mingw32ce (scripts/ce-toolchain makes it), with Windows CE's
# headers and import libraries as w32api provides them. LUMENVEIL_CE_TOOLCHAIN is the folder that
# holds its bin/.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER ${LUMENVEIL_CE_TOOLCHAIN}/bin/arm-mingw32ce-g++)
set(CMAKE_RC_COMPILER ${LUMENVEIL_CE_TOOLCHAIN}/bin/arm-mingw32ce-windres)
set(CMAKE_STRIP ${LUMENVEIL_CE_TOOLCHAIN}/bin/arm-mingw32ce-strip)
set(CMAKE_FIND_ROOT_PATH ${LUMENVEIL_CE_TOOLCHAIN}/arm-mingw32ce)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Its compiler's tests link with its own start-up; the program links with ours.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMENVEIL_CE_TOOLCHAIN)
