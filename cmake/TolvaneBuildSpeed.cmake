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
