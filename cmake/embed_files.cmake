# Script mode: writes OUTPUT, a header that holds each file of FILES as a constant text named after it
# (page.html: pageHtml), so that the program carries its page in itself.
# cmake -DOUTPUT=... -DFILES="a|b" -P embed_files.cmake
set(text "// Made by cmake/embed_files.cmake from station/page/; edit those files.\n#pragma once\n\nnamespace station {\n")
string(REPLACE "|" ";" FILES "${FILES}")
foreach(file ${FILES})
    # page.html -> pageHtml
    get_filename_component(extension ${file} LAST_EXT)
    string(SUBSTRING ${extension} 1 1 initial)
    string(SUBSTRING ${extension} 2 -1 rest)
    string(TOUPPER ${initial} initial)
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND text "inline constexpr char page${initial}${rest}[] = {${bytes} 0};\n")
endforeach()
string(APPEND text "} // namespace station\n")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
