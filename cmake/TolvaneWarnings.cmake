# One INTERFACE target carries the project's warning and sanitizer flags;
# every library and program of the project links it.
add_library(tolvane_warnings INTERFACE)
target_compile_options(tolvane_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wno-missing-field-initializers)
# g++ 12 at -O3 reports std::string concatenation as overlapping memcpy
# (GCC bug 105329, a false positive in libstdc++'s inlined code).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tolvane_warnings INTERFACE -Wno-restrict)
endif()
if(BRISMA_WERROR)
  target_compile_options(tolvane_warnings INTERFACE -Werror)
endif()
if(BRISMA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
