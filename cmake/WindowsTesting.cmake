# Test programs of the Windows cross-build: GoogleTest built from Debian's source package with the
# same toolchain (no prebuilt Windows GoogleTest exists), and wine as the emulator through which
# CTest lists and runs them. Included by tests/CMakeLists.txt when building for Windows.

set(TALVE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
if(NOT EXISTS ${TALVE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${TALVE_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${TALVE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest is not our code: its warnings are not ours to fail on.
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -Wno-error -Og)
endforeach()
foreach(target gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()

# Every run of a test program (listing its tests, running one) goes through wine in the prefix
# that scripts/test-windows makes, quietly and under a time-out of its own, by way of
# wine-launch.sh, which launches again a program that wine failed to start at all.
set(TALVE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix the Windows tests run in")
set(TALVE_WINE_TIMEOUT 900 CACHE STRING "Seconds one wine run may take")
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TALVE_WINE wine)
  find_program(TALVE_ENV env)
  find_program(TALVE_TIMEOUT timeout)
  find_program(TALVE_BASH bash)
  if(TALVE_WINE AND TALVE_ENV AND TALVE_TIMEOUT AND TALVE_BASH)
    set(CMAKE_CROSSCOMPILING_EMULATOR
      ${TALVE_ENV} WINEPREFIX=${TALVE_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${TALVE_BASH} ${CMAKE_CURRENT_LIST_DIR}/wine-launch.sh
      ${TALVE_TIMEOUT} --kill-after=10 ${TALVE_WINE_TIMEOUT} ${TALVE_WINE})
  else()
    message(STATUS "wine not found: the Windows test programs are built but cannot be run here")
  endif()
endif()
