# Settings that make the build faster without changing what is built.

# lld links the many test programs with less work than the default linker;
# used when the compiler can drive it (Debian package lld), else the default.
option(BRISMA_LLD "Link with lld when it is installed" ON)
if(BRISMA_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TOLVANE_HAVE_LLD)
  if(TOLVANE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# "lines" keeps line tables and function names (enough for backtraces,
# sanitizer reports and perf) but no variable locations, which cost about a
# quarter of the compile time of an optimised build. The code generated is
# the same either way.
set(BRISMA_DEBUG_INFO "full" CACHE STRING "Debug information where the build type has it: full (-g) or lines (-g1)")
set_property(CACHE BRISMA_DEBUG_INFO PROPERTY STRINGS full lines)
if(BRISMA_DEBUG_INFO STREQUAL "lines")
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
elseif(NOT BRISMA_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "BRISMA_DEBUG_INFO must be full or lines, got '${BRISMA_DEBUG_INFO}'")
endif()

# Test programs are compiled as unity builds: the sources of one program are
# compiled in batches, so that the GoogleTest, Qt and standard headers every
# test file includes are read once per batch instead of once per file. The
# product's own libraries and programs are compiled file by file as before.
# Files of a batch share one translation unit, where what one file declares at
# namespace scope could clash with another file, be shadowed by another
# file's local names, or, worst, quietly become a better overload for another
# file's call. So, from what each file declares from the first column (as the
# code style writes it), a file is compiled alone when another file of the
# same program declares the same name, names one of its types, variables or
# aliases, or calls one of its functions of its own (anonymous namespace or
# static) unqualified; the other file is then compiled alone as well. A file
# that still fails to compile in its batch can be given the source file
# property SKIP_UNITY_BUILD_INCLUSION. BRISMA_UNITY_TESTS=OFF compiles every
# test file alone.
option(BRISMA_UNITY_TESTS "Compile each test program's sources in batches (unity build)" ON)
set(BRISMA_UNITY_TEST_BATCH 8 CACHE STRING "Test sources compiled together in one batch")

# What `file` declares from the first column, as lists in the caller's scope:
# <prefix>_functions, <prefix>_objects (types and variables), <prefix>_own
# (names of its anonymous namespaces and static ones) and <prefix>_aliases
# (type aliases as name=type).
function(tolvane_unity_declarations file prefix)
  file(STRINGS ${file} lines REGEX "^[A-Za-z_}]")
  set(functions "")
  set(objects "")
  set(own "")
  set(aliases "")
  set(anonymous 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^namespace *{")
      math(EXPR anonymous "${anonymous} + 1")
      continue()
    elseif(line MATCHES "^}  // namespace$" AND anonymous GREATER 0)
      math(EXPR anonymous "${anonymous} - 1")
      continue()
    elseif(line MATCHES "^(}|namespace|template|using namespace|using enum|using +[A-Za-z0-9_:]+ *;|extern \"|public:|private:|protected:|[A-Z0-9_]+\\()")
      continue()
    endif()
    if(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *= *([^;]*)")
      string(REPLACE " " "" type "${CMAKE_MATCH_2}")
      list(APPEND aliases "${CMAKE_MATCH_1}=${type}")
      continue()
    endif()
    if(line MATCHES "^(class|struct|union|enum class|enum) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND objects ${CMAKE_MATCH_2})
      continue()
    endif()
    # The declared name is the last identifier before a parenthesis (a
    # function), or an initialiser, brace, bracket or semicolon (a variable).
    string(REGEX MATCH "^[^({=;[]*" head "${line}")
    string(LENGTH "${head}" end)
    string(SUBSTRING "${line}" ${end} 1 next)
    if(NOT head MATCHES "([A-Za-z_][A-Za-z0-9_]*) *$")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    if(next STREQUAL "(")
      list(APPEND functions ${name})
    else()
      list(APPEND objects ${name})
    endif()
    if(anonymous GREATER 0 OR line MATCHES "^static ")
      list(APPEND own ${name})
    endif()
  endforeach()
  foreach(list IN ITEMS functions objects own aliases)
    list(REMOVE_DUPLICATES ${list})
    set(${prefix}_${list} ${${list}} PARENT_SCOPE)
  endforeach()
endfunction()

# Whether `a` could break or change `b` in one translation unit; reads the
# lists tolvane_test_build_speed made for both.
function(tolvane_unity_conflict a b out)
  set(conflict OFF)
  set(a_names ${${a}_functions} ${${a}_objects})
  set(b_names ${${b}_functions} ${${b}_objects})
  set(a_objects ${${a}_objects})
  foreach(alias IN LISTS ${a}_aliases)
    string(REGEX REPLACE "=.*" "" name "${alias}")
    list(APPEND a_names ${name})
    # The same alias twice is allowed; another type under its name is not.
    if(NOT alias IN_LIST ${b}_aliases)
      list(APPEND a_objects ${name})
      if("${${b}_aliases}" MATCHES "(^|;)${name}=")
        set(conflict ON)
      endif()
    endif()
  endforeach()
  foreach(name IN LISTS a_names)
    if(name IN_LIST b_names)
      set(conflict ON)
    endif()
  endforeach()
  foreach(name IN LISTS a_objects)
    if(${b}_text MATCHES "(^|[^A-Za-z0-9_.:>])${name}([^A-Za-z0-9_]|$)")
      set(conflict ON)
    endif()
  endforeach()
  foreach(name IN LISTS ${a}_functions)
    if(name IN_LIST ${a}_own AND ${b}_text MATCHES "(^|[^A-Za-z0-9_.:>])${name} *\\(")
      set(conflict ON)
    endif()
  endforeach()
  set(${out} ${conflict} PARENT_SCOPE)
endfunction()

function(tolvane_test_build_speed target)
  if(NOT BRISMA_UNITY_TESTS)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(files "")
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${path})
    file(READ ${path} ${path}_text)
    tolvane_unity_declarations(${path} ${path})
  endforeach()
  set(alone "")
  foreach(a IN LISTS files)
    foreach(b IN LISTS files)
      if(NOT a STREQUAL b)
        tolvane_unity_conflict(${a} ${b} conflict)
        if(conflict)
          list(APPEND alone ${a} ${b})
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES alone)
  list(REMOVE_ITEM files ${alone})
  list(LENGTH files together)
  if(together LESS 2)
    return()
  endif()
  if(alone)
    set_source_files_properties(${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BRISMA_UNITY_TEST_BATCH})
  # g++ reports a class deriving from a type of an anonymous namespace (a test
  # of a fixture there) unless it is in the file compiled, not included.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
