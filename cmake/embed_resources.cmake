# Writes BinaryData.h/.cpp into OUT_DIR from the list FILES (run with cmake -P).
cmake_minimum_required(VERSION 3.22)
if(NOT OUT_DIR OR NOT FILES)
    message(FATAL_ERROR "embed_resources: OUT_DIR and FILES are required")
endif()

file(MAKE_DIRECTORY "${OUT_DIR}")
set(headerText "// Generated at build time from the resources folder; do not edit.\n#pragma once\n\nnamespace BinaryData\n{\n")
set(sourceText "// Generated at build time from the resources folder; do not edit.\n#include \"BinaryData.h\"\n\nnamespace BinaryData\n{\n")

set(index 0)
set(aliases "")
foreach(file IN LISTS FILES)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "embed_resources: missing resource ${file}")
    endif()
    file(SIZE "${file}" size)
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Break the initialiser into lines of 32 bytes to keep the compiler's lexer happy.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
    set(name "temp_binary_data_${index}")
    get_filename_component(fileName "${file}" NAME)
    # The file's name as well (gayageumC3.wav: gayageumC3_wav), so code and tests
    # can check that an index still holds the file they mean.
    string(MAKE_C_IDENTIFIER "${fileName}" alias)
    if(alias IN_LIST aliases OR alias MATCHES "^temp_binary_data_")
        message(FATAL_ERROR "embed_resources: two resources would both be named ${alias}")
    endif()
    list(APPEND aliases "${alias}")
    string(APPEND headerText "    // ${fileName}\n    extern const char* const ${name};\n    constexpr int ${name}Size = ${size};\n"
                             "    extern const char* const ${alias};\n    constexpr int ${alias}Size = ${size};\n\n")
    string(APPEND sourceText "    static const unsigned char ${name}Bytes[] =\n    {\n${bytes}\n0x00,0x00\n    };\n"
                             "    const char* const ${name} = reinterpret_cast<const char*> (${name}Bytes);\n"
                             "    const char* const ${alias} = reinterpret_cast<const char*> (${name}Bytes);\n\n")
    math(EXPR index "${index} + 1")
endforeach()

string(APPEND headerText "    constexpr int namedResourceListSize = ${index};\n}\n")
string(APPEND sourceText "}\n")

# Write through temporary files so an interrupted run leaves nothing half-written.
file(WRITE "${OUT_DIR}/BinaryData.h.tmp" "${headerText}")
file(WRITE "${OUT_DIR}/BinaryData.cpp.tmp" "${sourceText}")
file(RENAME "${OUT_DIR}/BinaryData.h.tmp" "${OUT_DIR}/BinaryData.h")
file(RENAME "${OUT_DIR}/BinaryData.cpp.tmp" "${OUT_DIR}/BinaryData.cpp")
