# Writes a C++ file that embeds every file of WEB_DIR, for the server's file table.
# Run as: cmake -DWEB_DIR=<folder> -DOUT=<file.cc> -P embed_web.cmake
#
# The application script is authored as several files under app/, one per concern; they are
# served as one "app.js": concatenated in name order inside one strict-mode function, so nothing
# they declare reaches the page's global scope. The assembled script is also written beside OUT
# (as app.js) so that it can be linted and read as the browser gets it. The style sheet is
# authored the same way under style/ and served as one "app.css", its parts joined in name order.
file(GLOB_RECURSE files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(FILTER files EXCLUDE REGEX "^(app|style)/")
file(GLOB app_parts RELATIVE "${WEB_DIR}" "${WEB_DIR}/app/*.js")
list(SORT app_parts)
get_filename_component(out_dir "${OUT}" DIRECTORY)
set(app_js "${out_dir}/app.js")
if(app_parts)
  set(script "(() => {\n'use strict';\n")
  foreach(part IN LISTS app_parts)
    file(READ "${WEB_DIR}/${part}" text)
    string(APPEND script "${text}")
  endforeach()
  string(APPEND script "})();\n")
  set(old_script "")
  if(EXISTS "${app_js}")
    file(READ "${app_js}" old_script)
  endif()
  if(NOT old_script STREQUAL script)
    file(WRITE "${app_js}" "${script}")
  endif()
  list(APPEND files "app.js")
  list(REMOVE_DUPLICATES files)
endif()
file(GLOB style_parts RELATIVE "${WEB_DIR}" "${WEB_DIR}/style/*.css")
list(SORT style_parts)
set(app_css "${out_dir}/app.css")
if(style_parts)
  set(sheet "")
  foreach(part IN LISTS style_parts)
    file(READ "${WEB_DIR}/${part}" text)
    string(APPEND sheet "${text}")
  endforeach()
  set(old_sheet "")
  if(EXISTS "${app_css}")
    file(READ "${app_css}" old_sheet)
  endif()
  if(NOT old_sheet STREQUAL sheet)
    file(WRITE "${app_css}" "${sheet}")
  endif()
  list(APPEND files "app.css")
endif()
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  if(f STREQUAL "app.js" AND app_parts)
    file(READ "${app_js}" hex HEX)
  elseif(f STREQUAL "app.css" AND style_parts)
    file(READ "${app_css}" hex HEX)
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
