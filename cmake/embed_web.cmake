# Writes a C++ file that embeds every file of WEB_DIR, for the server's file table.
# Run as: cmake -DWEB_DIR=<folder> -DOUT=<file.cc> -DEMBED_TOOL=<tools/embed_web's program>
#         [-DEXTRA_FILES=<served name>=<path>;...] -P embed_web.cmake
# EXTRA_FILES are files the build makes rather than WEB_DIR holds (the pages' vocabulary module),
# served under the name given, like every other file.
#
# The application script is authored as several files under app/, one per concern; they are
# served as one "app.js": concatenated in name order inside one strict-mode function, so nothing
# they declare reaches the page's global scope. The assembled script is also written beside OUT
# (as app.js) so that it can be linted and read as the browser gets it. The style sheet is
# authored the same way under style/ and served as one "app.css", its parts joined in name order.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...) in a script run with -P
file(GLOB_RECURSE files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(FILTER files EXCLUDE REGEX "^(app|style)/")
get_filename_component(out_dir "${OUT}" DIRECTORY)

# Joins the files of WEB_DIR matching `pattern`, in name order, between `head` and `tail`, into
# out_dir/`name` (rewritten only on change), and adds `name` to the served files.
function(join_parts name pattern head tail)
  file(GLOB parts RELATIVE "${WEB_DIR}" "${WEB_DIR}/${pattern}")
  if(NOT parts)
    return()
  endif()
  list(SORT parts)
  set(text "${head}")
  foreach(part IN LISTS parts)
    file(READ "${WEB_DIR}/${part}" part_text)
    string(APPEND text "${part_text}")
  endforeach()
  string(APPEND text "${tail}")
  set(old "")
  if(EXISTS "${out_dir}/${name}")
    file(READ "${out_dir}/${name}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${out_dir}/${name}" "${text}")
  endif()
  set(joined ${joined} "${name}" PARENT_SCOPE)
endfunction()

set(joined "")
join_parts(app.js "app/*.js" "(() => {\n'use strict';\n" "})();\n")
join_parts(app.css "style/*.css" "" "")
list(APPEND files ${joined})
list(REMOVE_DUPLICATES files)
list(SORT files)
# The table itself, with each file's gzip and Brotli forms, is written by the host tool
# tools/embed_web (CMake cannot make Brotli), which rewrites OUT only on change, so an unchanged web
# folder does not rebuild the server.
set(args "")
foreach(f IN LISTS files)
  if(f IN_LIST joined)
    list(APPEND args "${f}" "${out_dir}/${f}")
  else()
    list(APPEND args "${f}" "${WEB_DIR}/${f}")
  endif()
endforeach()
foreach(extra IN LISTS EXTRA_FILES)
  if(NOT extra MATCHES "^([^=]+)=(.+)$")
    message(FATAL_ERROR "EXTRA_FILES: \"${extra}\" is not <served name>=<path>")
  endif()
  list(APPEND args "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
endforeach()
execute_process(COMMAND "${EMBED_TOOL}" "${OUT}" ${args} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding web/ failed: ${rc}")
endif()
