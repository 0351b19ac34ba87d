# lumenveil_embed_resources(<target> RC <script> SYMBOL <name> [DEPENDS <headers>...]):
# compiles the resource script with llvm-rc (/n: strings carry their terminating zero) into a
# .res file and links its bytes into <target> between the symbols <name> and <name>_end.
find_program(LUMENVEIL_LLVM_RC NAMES llvm-rc llvm-rc-14 REQUIRED)

function(lumenveil_embed_resources target)
    cmake_parse_arguments(ARG "" "RC;SYMBOL" "DEPENDS" ${ARGN})
    get_filename_component(script ${ARG_RC} ABSOLUTE)
    get_filename_component(base ${ARG_RC} NAME_WE)
    set(res ${CMAKE_CURRENT_BINARY_DIR}/${base}.res)
    set(asm ${CMAKE_CURRENT_BINARY_DIR}/${base}_res.S)
    set(includes)
    foreach(dir ${CMAKE_SOURCE_DIR}/platform/win32/include ${CMAKE_SOURCE_DIR}/platform/wince/include
                ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND includes /I ${dir})
    endforeach()
    file(GLOB platform_headers ${CMAKE_SOURCE_DIR}/platform/win32/include/*.h
                               ${CMAKE_SOURCE_DIR}/platform/wince/include/*.h)
    # llvm-rc takes a path such as /check/... for an option; "--" ends the options.
    add_custom_command(OUTPUT ${res}
        COMMAND ${LUMENVEIL_LLVM_RC} /N ${includes} /FO ${res} -- ${script}
        DEPENDS ${script} ${ARG_DEPENDS} ${platform_headers}
        COMMENT "Compiling resources ${base}.rc"
        VERBATIM)
    file(WRITE ${asm}.in
        "    .section .rodata\n"
        "    .balign 16\n"
        "    .globl ${ARG_SYMBOL}\n"
        "    .globl ${ARG_SYMBOL}_end\n"
        "${ARG_SYMBOL}:\n"
        "    .incbin \"${res}\"\n"
        "${ARG_SYMBOL}_end:\n"
        "    .section .note.GNU-stack,\"\",@progbits\n")
    configure_file(${asm}.in ${asm} COPYONLY)
    set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${res})
    target_sources(${target} PRIVATE ${asm})
endfunction()
