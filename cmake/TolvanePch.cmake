# Precompiled headers: the standard library, Qt and GoogleTest headers that
# nearly every file includes are parsed once per build instead of once per
# file. A precompiled header is only valid for files compiled with the same
# flags, so targets fall into groups by what they compile against (plain C++,
# QtCore, QtWidgets; each with or without GoogleTest) and every target of a
# group reuses one header built by a small holder target that links exactly
# what the group links.
#
# Used in unoptimised (Debug) builds only: g++ 12 loses the system-header mark
# of library code read from a precompiled header once it is inlined, and so
# reports the standard library's own false positives (-Warray-bounds in
# std::string) that the optimisers find, failing a -Werror build.
# Off by default under ccache too, which cannot cache files compiled against a
# precompiled header without extra sloppiness settings; CI builds without it.
# A file that forgets an include still compiles with the header, so the
# optimised and ccache builds remain the check for complete includes.
set(tolvane_pch_default OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(tolvane_pch_default ON)
endif()
option(BRISMA_PCH "Use precompiled headers for the common standard, Qt and GoogleTest headers (Debug builds)"
       ${tolvane_pch_default})

set(TOLVANE_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdlib> <cstring>
  <exception> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <stdexcept> <stop_token> <string> <string_view> <system_error> <thread> <unordered_map>
  <unordered_set> <utility> <variant> <vector>)
set(TOLVANE_PCH_QTCORE
  <QCoreApplication> <QDateTime> <QElapsedTimer> <QList> <QMetaObject> <QObject> <QPointer> <QSettings>
  <QString> <QStringList> <QThread> <QTimer> <QUrl> <QVariant>)
set(TOLVANE_PCH_WIDGETS
  <QAction> <QApplication> <QDialog> <QFrame> <QHBoxLayout> <QLabel> <QMenu> <QMessageBox> <QPushButton>
  <QVBoxLayout> <QWidget>)
set(TOLVANE_PCH_GTEST <gtest/gtest.h>)

# Every target linked, directly or through the usage requirements of what it
# links, by `target` (private links of static libraries carry no compile flags,
# so $<LINK_ONLY:...> entries are skipped).
function(tolvane_pch_link_closure target out)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        list(APPEND seen ${aliased})
        set(item ${aliased})
      endif()
      get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
      if(next)
        list(APPEND queue ${next})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# All targets defined in `dir` and below.
function(tolvane_pch_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tolvane_pch_targets_below(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The holder target of a group, created on first use.
function(tolvane_pch_holder group qt gtest out)
  set(holder tolvane_pch_${group})
  if(NOT TARGET ${holder})
    set(anchor ${PROJECT_BINARY_DIR}/pch/${group}.cpp)
    file(CONFIGURE OUTPUT ${anchor} CONTENT "// Holds the precompiled header of the ${group} group.\n")
    add_library(${holder} OBJECT ${anchor})
    target_link_libraries(${holder} PRIVATE tolvane_warnings)
    set(headers ${TOLVANE_PCH_STD})
    if(qt STREQUAL "widgets")
      find_package(Qt6 REQUIRED COMPONENTS Widgets)
      target_link_libraries(${holder} PRIVATE Qt6::Widgets)
      list(APPEND headers ${TOLVANE_PCH_QTCORE} ${TOLVANE_PCH_WIDGETS})
    elseif(qt STREQUAL "core")
      find_package(Qt6 REQUIRED COMPONENTS Core)
      target_link_libraries(${holder} PRIVATE Qt6::Core)
      list(APPEND headers ${TOLVANE_PCH_QTCORE})
    endif()
    if(gtest)
      target_link_libraries(${holder} PRIVATE GTest::gtest)
      list(APPEND headers ${TOLVANE_PCH_GTEST})
    endif()
    target_precompile_headers(${holder} PRIVATE ${headers})
  endif()
  set(${out} ${holder} PARENT_SCOPE)
endfunction()

# Gives every C++ library and program of the project the header of its group.
# Targets with compile options of their own (the codec's -O3) keep compiling
# without one: a precompiled header must be built with the same options.
function(tolvane_apply_precompiled_headers)
  if(NOT BRISMA_PCH)
    return()
  endif()
  # Qt's imported targets are visible only where they were found; the link
  # closures below follow them from here.
  find_package(Qt6 QUIET COMPONENTS Core DBus Test)
  if(BRISMA_GUI)
    find_package(Qt6 QUIET COMPONENTS Gui Widgets)
  endif()
  get_property(common_options DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  tolvane_pch_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^tolvane_pch_")
      continue()
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT "${options}" STREQUAL "${common_options}" OR NOT sources)
      continue()
    endif()
    tolvane_pch_link_closure(${target} closure)
    if(NOT "tolvane_warnings" IN_LIST closure)
      continue()
    endif()
    set(qt "")
    if("Qt6::Widgets" IN_LIST closure)
      set(qt widgets)
    elseif(closure MATCHES "(^|;)Qt6::")
      set(qt core)
    endif()
    set(gtest OFF)
    set(group std)
    if(qt)
      set(group ${qt})
    endif()
    if("GTest::gtest" IN_LIST closure)
      set(gtest ON)
      set(group ${group}_gtest)
    endif()
    tolvane_pch_holder(${group} "${qt}" ${gtest} holder)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endforeach()
endfunction()
