# Writes a C++ file that embeds every file of WEB_DIR, for the server's file table.
# Run as: cmake -DWEB_DIR=<folder> -DOUT=<file.cc> -P embed_web.cmake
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
set(body "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  if(f IN_LIST joined)
    file(READ "${out_dir}/${f}" hex HEX)
  else()
    file(READ "${WEB_DIR}/${f}" hex HEX)
  endif()
  string(LENGTH "${hex}" hexlen)
  math(EXPR len "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kFile${i}[] = {${bytes}0};\n")
  string(APPEND table "      {\"${f}\", std::string_view(reinterpret_cast<const char*>(kFile${i}), ${len})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated at build time from the folder web/; do not edit.
#include \"server/web_files.h\"

namespace emberslate::server {
namespace {
${body}}  // namespace

const WebFiles& EmbeddedWeb() {
  static const WebFiles files({
${table}  });
  return files;
}

}  // namespace emberslate::server
")
# Rewrite only on change, so an unchanged web folder does not rebuild the server.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
