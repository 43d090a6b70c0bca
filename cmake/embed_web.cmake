# Writes a C++ file that embeds the files the server serves, for its file table.
# Run as: cmake -DWEB_DIR=<folder> -DOUT=<file.cc> -DEMBED_TOOL=<tools/embed_web's program>
#         [-DEXTRA_FILES=<served name>=<path>;...] -P embed_web.cmake
# EXTRA_FILES are files the build makes rather than WEB_DIR holds (the pages' vocabulary module),
# served under the name given, like every other file.
#
# Every file of WEB_DIR is served under its path there: the application's ES modules under app/
# as they are (app/core.js as /app/core.js), each loaded by the pages that need it. The style
# sheet is the exception: authored as several files under style/, one per screen, it is served as
# one "app.css", its parts joined in name order into a file written beside OUT.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...) in a script run with -P
get_filename_component(out_dir "${OUT}" DIRECTORY)

# The served files: their names in `served`, the file each is read from in served_<name>. A name
# served again is read from the file given last.
set(served "")
function(serve name path)
  if(NOT name IN_LIST served)
    set(served ${served} "${name}" PARENT_SCOPE)
  endif()
  set("served_${name}" "${path}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(FILTER files EXCLUDE REGEX "^style/")
foreach(f IN LISTS files)
  serve("${f}" "${WEB_DIR}/${f}")
endforeach()

# Joins the files of WEB_DIR matching `pattern`, in name order, into out_dir/`name` (rewritten
# only on change), and serves it as `name`.
function(serve_joined name pattern)
  file(GLOB parts RELATIVE "${WEB_DIR}" "${WEB_DIR}/${pattern}")
  if(NOT parts)
    return()
  endif()
  list(SORT parts)
  set(text "")
  foreach(part IN LISTS parts)
    file(READ "${WEB_DIR}/${part}" part_text)
    string(APPEND text "${part_text}")
  endforeach()
  set(old "")
  if(EXISTS "${out_dir}/${name}")
    file(READ "${out_dir}/${name}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${out_dir}/${name}" "${text}")
  endif()
  serve("${name}" "${out_dir}/${name}")
  set(served ${served} PARENT_SCOPE)
  set("served_${name}" "${served_${name}}" PARENT_SCOPE)
endfunction()

serve_joined(app.css "style/*.css")

# The table itself, with each file's gzip and Brotli forms, is written by the host tool
# tools/embed_web (CMake cannot make Brotli), which rewrites OUT only on change, so an unchanged web
# folder does not rebuild the server.
list(SORT served)
set(args "")
foreach(name IN LISTS served)
  list(APPEND args "${name}" "${served_${name}}")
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
