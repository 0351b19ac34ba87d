# Our own targets' warnings; Qt's and GoogleTest's headers come in as system headers. They stop the
# build only where that is asked for (CMAKE_COMPILE_WARNING_AS_ERROR, as scripts/build and CI set
# it), so that a plain build with another compiler or library still builds.
function(lumenveil_strict target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
endfunction()
