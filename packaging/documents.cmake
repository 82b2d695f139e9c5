# The texts the release files carry besides the programs, made from LICENSE, packaging/man/ and the
# project's version; included by packaging/install.cmake. Everything lands in ${KORV_DOC_DIR}:
# - Linux: the manual pages korv47xx.1, korv47xx-sim.1 and korv47xx-station.1 (troff, for the archive)
#   and, for the Debian package, their gzipped copies, the machine-readable copyright file and changelog.Debian.gz;
# - Windows: user-guide.txt and LICENSE.txt with CR LF line ends.
set(KORV_DOC_DIR ${PROJECT_BINARY_DIR}/documents)
file(MAKE_DIRECTORY ${KORV_DOC_DIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/LICENSE ${KORV_GUIDE} ${PROJECT_SOURCE_DIR}/packaging/man/commands.man
    ${PROJECT_SOURCE_DIR}/packaging/man/environment.man ${PROJECT_SOURCE_DIR}/packaging/man/files.man
    ${PROJECT_SOURCE_DIR}/packaging/man/korv47xx-station.1.in)

# The date the texts carry: the last commit's, so that a rebuild of the same source gives the same
# files (SOURCE_DATE_EPOCH, when set, wins; outside a git checkout, today).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE korv_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE korv_git)
    if(korv_git EQUAL 0 AND korv_epoch MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${korv_epoch})
    endif()
endif()
string(TIMESTAMP KORV_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KORV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# The licence's terms: what follows its copyright line (KORV_COPYRIGHT, cmake/korv_program.cmake).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE korv_license)
string(FIND "${korv_license}" "${KORV_COPYRIGHT}\n\n" korv_at)
string(LENGTH "${KORV_COPYRIGHT}\n\n" korv_length)
math(EXPR korv_at "${korv_at} + ${korv_length}")
string(SUBSTRING "${korv_license}" ${korv_at} -1 korv_license_terms)
string(REPLACE "Copyright (c) " "" korv_copyright_holder "${KORV_COPYRIGHT}")

if(WIN32)
    foreach(source ${KORV_GUIDE} ${PROJECT_SOURCE_DIR}/LICENSE)
        get_filename_component(name ${source} NAME_WE)
        file(READ ${source} text)
        string(REPLACE "\n" "\r\n" text "${text}")
        file(WRITE ${KORV_DOC_DIR}/${name}.txt "${text}")
    endforeach()
    return()
endif()

# Manual pages: each page's own parts, with the sections both share put in.
foreach(part commands environment files)
    string(TOUPPER ${part} name)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/man/${part}.man KORV_MAN_${name})
    string(REGEX REPLACE "\n$" "" KORV_MAN_${name} "${KORV_MAN_${name}}")
endforeach()
foreach(page korv47xx korv47xx-sim korv47xx-station)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.1.in ${KORV_DOC_DIR}/${page}.1 @ONLY)
endforeach()

# Debian's machine-readable copyright file: the licence as LICENSE states it, under its Debian name.
string(REGEX REPLACE "\n$" "" korv_terms "${korv_license_terms}")
string(REPLACE "\n\n" "\n.\n" korv_terms "${korv_terms}")
string(REPLACE "\n" "\n " korv_terms "${korv_terms}")
file(WRITE ${KORV_DOC_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: KORV47xx\n"
    "Upstream-Contact: ${KORV_PACKAGE_CONTACT}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${korv_copyright_holder}\n"
    "License: Expat\n"
    " ${korv_terms}\n")

# The package's changelog: its newest entry for this version and package release, then the older ones.
set(KORV_DEB_VERSION ${PROJECT_VERSION}-${KORV_DEB_RELEASE})
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in ${KORV_DOC_DIR}/changelog.Debian @ONLY)

# Debian wants them compressed as far as gzip goes, without a time stamp.
set(korv_compressed)
foreach(file korv47xx.1 korv47xx-sim.1 korv47xx-station.1 changelog.Debian)
    add_custom_command(OUTPUT ${KORV_DOC_DIR}/${file}.gz
        COMMAND gzip -9nkf ${file}
        DEPENDS ${KORV_DOC_DIR}/${file}
        WORKING_DIRECTORY ${KORV_DOC_DIR}
        VERBATIM)
    list(APPEND korv_compressed ${KORV_DOC_DIR}/${file}.gz)
endforeach()
add_custom_target(korv_documents ALL DEPENDS ${korv_compressed})
