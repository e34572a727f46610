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

foreach(program brisma brisma-volume brisma-on-volume)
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
expect_line("${unit}" "^ExecStop=/bin/sh -c '.*fusermount3 -u .*BRISMA_MOUNTPOINT")
expect_line("${unit}" "^TimeoutStopSec=infinity$")
expect_line("${unit}" "^Type=forking$")

if(WITH_WINDOWS)
  set(entry "${PREFIX}/share/applications/brisma.desktop")
  expect_line("${entry}" "^Exec=${PREFIX}/bin/brisma-on-volume$")
  expect_line("${entry}" "^TryExec=${PREFIX}/bin/brisma-on-volume$")
  # X gives every window the application's name as its class.
  expect_line("${entry}" "^StartupWMClass=Tolvane$")
  find_program(validate desktop-file-validate)
  if(validate)
    execute_process(COMMAND "${validate}" "${entry}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "desktop-file-validate refused the entry")
    endif()
  endif()
endif()

# The launcher takes the mount point from the volume's settings file, as the
# unit does, and names it when it is not mounted instead of running there.
set(home "${PREFIX}/home")
file(WRITE "${home}/.config/brisma/volume.env" "BRISMA_BACKING=${home}/backing\nBRISMA_MOUNTPOINT=${home}/Archive\n")
execute_process(COMMAND env "HOME=${home}" "${PREFIX}/bin/brisma-on-volume" --auto-recompress
                RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_QUIET)
if(NOT status EQUAL 1 OR NOT said MATCHES "Brisma: ${home}/Archive is not mounted")
  message(FATAL_ERROR "brisma-on-volume with an unmounted volume: ${status} ${said}")
endif()
execute_process(COMMAND env "HOME=${home}" "${PREFIX}/bin/brisma-on-volume" --version
                RESULT_VARIABLE status OUTPUT_VARIABLE said)
if(NOT status EQUAL 0 OR NOT said MATCHES "^Brisma ")
  message(FATAL_ERROR "brisma-on-volume --version: ${status} ${said}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
