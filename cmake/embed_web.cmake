# Writes a C++ file that embeds every file of WEB_DIR, for the server's file table.
# Run as: cmake -DWEB_DIR=<folder> -DOUT=<file.cc> -P embed_web.cmake
file(GLOB_RECURSE files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  file(READ "${WEB_DIR}/${f}" hex HEX)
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
