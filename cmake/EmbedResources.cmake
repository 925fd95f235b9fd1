# quillmark_add_resources(<target> <file0> ... <fileN>)
#
# A static library holding the given files as BinaryData::temp_binary_data_<i>
# (i in argument order) with BinaryData::temp_binary_data_<i>Size beside each,
# and the same bytes under the file's name made an identifier
# (BinaryData::gayageumC3_wav, BinaryData::gayageumC3_wavSize).
# Every array carries two zero bytes after the file that are not counted in
# its size. JUCE's own binary-data step names arrays after the files, which
# is why this one is ours.
set(QUILLMARK_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake")

function(quillmark_add_resources target)
    set(files ${ARGN})
    set(outDir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set(header "${outDir}/BinaryData.h")
    set(source "${outDir}/BinaryData.cpp")

    add_custom_command(
        OUTPUT "${header}" "${source}"
        COMMAND "${CMAKE_COMMAND}" "-DOUT_DIR=${outDir}" "-DFILES=${files}" -P "${QUILLMARK_EMBED_SCRIPT}"
        DEPENDS ${files} "${QUILLMARK_EMBED_SCRIPT}"
        COMMENT "Embedding resources for ${target}"
        VERBATIM)

    add_library(${target} STATIC "${source}" "${header}")
    target_include_directories(${target} PUBLIC "${outDir}")
    # Linked into the plug-in binaries: the arrays stay inside them.
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()
