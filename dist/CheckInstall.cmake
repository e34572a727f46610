# Installs the build into a scratch prefix, as a user would with
# `cmake --install build --prefix DIR`, and checks that the desktop entry and
# the volume's user unit start the programs installed there.
# -DBINARY_DIR=<build> -DPREFIX=<scratch> -DWITH_WINDOWS=ON|OFF
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

function(expect_line file pattern)
  file(STRINGS "${file}" lines REGEX "${pattern}")
  if(NOT lines)
    message(FATAL_ERROR "${file}: no line matches ${pattern}")
  endif()
endfunction()

foreach(program brisma brisma-volume)
  if(NOT EXISTS "${PREFIX}/bin/${program}")
    message(FATAL_ERROR "${program} is not installed")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/brisma" --version RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed brisma --version failed: ${status}")
endif()

set(unit "${PREFIX}/lib/systemd/user/brisma-volume.service")
expect_line("${unit}" "^ExecStart=${PREFIX}/bin/brisma-volume \\\${BRISMA_BACKING} \\\${BRISMA_MOUNTPOINT}$")
expect_line("${unit}" "^ExecStop=/usr/bin/fusermount3 -u \\\${BRISMA_MOUNTPOINT}$")
expect_line("${unit}" "^Type=forking$")

if(WITH_WINDOWS)
  set(entry "${PREFIX}/share/applications/brisma.desktop")
  expect_line("${entry}" "^Exec=sh -c \"XDG_DATA_HOME=~/Brisma/.brisma-data exec ${PREFIX}/bin/brisma\"$")
  expect_line("${entry}" "^TryExec=${PREFIX}/bin/brisma$")
  find_program(validate desktop-file-validate)
  if(validate)
    execute_process(COMMAND "${validate}" "${entry}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "desktop-file-validate refused the entry")
    endif()
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
