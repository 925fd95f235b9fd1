# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it packages, however it is
# started (`cpack -G DEB`, the package target, the tests): the times cpack
# writes are the build's source date, unless SOURCE_DATE_EPOCH is set.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QUILLMARK_SOURCE_DATE_EPOCH}")
endif()
