# Run by CPack for the Windows release files: before packing (CPACK_PRE_BUILD_SCRIPTS), the programs
# as they will be shipped, after CPack's strip; after packing (CPACK_POST_BUILD_SCRIPTS), the
# installer. scripts/sign.sh signs only when it is given a certificate.
if(DEFINED CPACK_PACKAGE_FILES)
    set(files ${CPACK_PACKAGE_FILES})
    list(FILTER files INCLUDE REGEX "\\.exe$")
else()
    file(GLOB files ${CPACK_TEMPORARY_DIRECTORY}/*.exe)
endif()
if(files)
    execute_process(COMMAND ${CPACK_KORV_SIGN} ${files} COMMAND_ERROR_IS_FATAL ANY)
endif()
