# What each program that ships gets besides its code. On Windows: a version resource (what Explorer's
# properties show) and an application manifest, both from packaging/windows/ and the project's
# version. In a hardened Linux build (KORV_HARDEN): no .comment and .note sections, which only name
# the compilers.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE KORV_COPYRIGHT REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
set(KORV_VENDOR "Norvane Semiconductor SA")
set(KORV_VERSION_PATCH 0)
if(PROJECT_VERSION_PATCH)
    set(KORV_VERSION_PATCH ${PROJECT_VERSION_PATCH})
endif()
set(KORV_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${KORV_VERSION_PATCH}.0)

function(korv_program target file_name description)
    if(WIN32)
        set(KORV_FILE_NAME ${file_name})
        set(KORV_DESCRIPTION "${description}")
        get_filename_component(KORV_INTERNAL_NAME ${file_name} NAME_WE)
        set(KORV_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${KORV_INTERNAL_NAME}.manifest)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in ${KORV_MANIFEST} @ONLY)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in
            ${CMAKE_CURRENT_BINARY_DIR}/${KORV_INTERNAL_NAME}.rc @ONLY)
        target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${KORV_INTERNAL_NAME}.rc)
        # windres does not see that the resource takes the manifest in.
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${KORV_INTERNAL_NAME}.rc PROPERTIES
            OBJECT_DEPENDS ${KORV_MANIFEST})
    elseif(KORV_HARDEN)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.note $<TARGET_FILE:${target}>
            VERBATIM)
    endif()
endfunction()
