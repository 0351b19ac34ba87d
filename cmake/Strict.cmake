# Warnings as errors for our own targets only; Qt's and GoogleTest's headers come in as system headers.
function(lumenveil_strict target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
endfunction()
