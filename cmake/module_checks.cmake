# Two checks of each module's files, called by es_module and es_test (CMakeLists.txt):
#
# - es_check_includes, at configure time: every `#include "<module>/…"` of a module's files names
#   the module itself or one it may use (its DEPS and theirs, the same closure its targets link).
#   A test file (its name holds "test": foo_test.cc, test_fixture.h, inspect_test_util.h) may
#   include what its test binary links, and the shared test helpers (testing/). So a file cannot
#   reach past the layers by an include that happens to resolve, since every module's headers sit
#   on one include path.
#
# - es_header_checks: for each header, a generated file that includes it twice and nothing else,
#   compiled as its own translation unit. The unity batches compile a header after its neighbours,
#   so a missing include goes unnoticed there; `make header-check` (the target es_header_check)
#   builds them all.

# Whether a file is a test file by its name.
function(es_is_test_file path out)
  get_filename_component(name ${path} NAME)
  if(name MATCHES "(^|_)test(_|\\.)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The C++ files in `dir` and its subfolders, as paths from the root: PRODUCTION and TESTS.
function(es_module_files dir production tests)
  file(GLOB_RECURSE files RELATIVE ${PROJECT_SOURCE_DIR} ${dir}/*.h ${dir}/*.cc ${dir}/*.mm)
  set(prod)
  set(test)
  foreach(f IN LISTS files)
    es_is_test_file(${f} is_test)
    if(is_test)
      list(APPEND test ${f})
    else()
      list(APPEND prod ${f})
    endif()
  endforeach()
  set(${production} ${prod} PARENT_SCOPE)
  set(${tests} ${test} PARENT_SCOPE)
endfunction()

# es_check_includes(WHAT <who, for the message> ALLOWED <modules>... FILES <paths from the root>...)
# Fails the configuration, listing every include of a module outside ALLOWED (configuring goes on,
# so every module's offences are listed, but nothing is generated).
function(es_check_includes)
  cmake_parse_arguments(C "" "WHAT" "ALLOWED;FILES" ${ARGN})
  # One pass per file picks the includes of modules that are not allowed; only those are looked
  # at line by line, so a clean tree costs a few commands per file.
  set(others ${ES_LAYERS} testing)
  list(REMOVE_ITEM others ${C_ALLOWED})
  if(NOT others)
    return()
  endif()
  list(JOIN others "|" others)
  set(bad)
  foreach(f IN LISTS C_FILES)
    file(STRINGS ${PROJECT_SOURCE_DIR}/${f} lines
         REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${others})/")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"[^\"]*\"" included "${line}")
      list(APPEND bad "  ${f}: #include ${included}")
    endforeach()
  endforeach()
  if(bad)
    list(JOIN bad "\n" bad)
    list(JOIN C_ALLOWED ", " allowed)
    message(SEND_ERROR
            "${C_WHAT} may include only the headers of ${allowed}; these include others:\n${bad}\n"
            "Include a module the layers allow (ES_LAYERS, and the DEPS of es_module or es_test), "
            "or move the code.")
  endif()
endfunction()

# es_header_checks(NAME <target> HEADERS <paths from the root>... LIKE <target>)
# One object library compiling each header on its own, with the include folders and definitions
# the target LIKE compiles with (its own and those its links bring); es_header_check builds them
# all. It takes LIKE's settings without linking it, so it never waits for a library to build.
function(es_header_checks)
  cmake_parse_arguments(H "" "NAME;LIKE" "HEADERS" ${ARGN})
  set(sources)
  foreach(header IN LISTS H_HEADERS)
    if(NOT header MATCHES "\\.h$")
      continue()
    endif()
    # A header for the Mac alone (foo_mac.h whose foo_mac.cc or foo_mac.mm is not built here)
    # may need the Mac's SDK.
    if(NOT APPLE AND header MATCHES "_mac\\.h$")
      string(REGEX REPLACE "\\.h$" "" stem ${header})
      get_target_property(built ${H_LIKE} SOURCES)
      get_filename_component(stem_name ${stem} NAME)
      list(FILTER built INCLUDE REGEX "(^|/)${stem_name}\\.cc$")
      if(NOT built)
        continue()
      endif()
    endif()
    string(REGEX REPLACE "^src/" "" included ${header})
    set(out ${CMAKE_BINARY_DIR}/header_check/${included}.cc)
    file(CONFIGURE OUTPUT ${out} CONTENT
         "// Generated: ${included} compiles on its own, and a second inclusion adds nothing.\n#include \"${included}\"\n#include \"${included}\"\n"
         @ONLY)
    list(APPEND sources ${out})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${H_NAME} OBJECT EXCLUDE_FROM_ALL ${sources})
  # Each header in its own translation unit; only parsing matters, so no debug information.
  set_target_properties(${H_NAME} PROPERTIES UNITY_BUILD OFF)
  target_compile_options(${H_NAME} PRIVATE -O0 -g0)
  target_include_directories(${H_NAME} PRIVATE
                             $<TARGET_PROPERTY:${H_LIKE},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${H_NAME} PRIVATE
                             $<TARGET_PROPERTY:${H_LIKE},COMPILE_DEFINITIONS>)
  set_property(GLOBAL APPEND PROPERTY ES_HEADER_CHECKS ${H_NAME})
endfunction()

# The target that builds every header check; called once, after every module.
function(es_header_check_target)
  get_property(checks GLOBAL PROPERTY ES_HEADER_CHECKS)
  add_custom_target(es_header_check)
  if(checks)
    add_dependencies(es_header_check ${checks})
  endif()
endfunction()
