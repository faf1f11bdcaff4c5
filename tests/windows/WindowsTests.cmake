# Which test programs the Windows build runs. A program that reaches for the Linux platform
# layer's test controls or for POSIX facilities without guarding them for Windows stays Linux-only;
# a program that mentions _WIN32 has guarded its platform-specific parts itself. The Windows-only
# programs of this folder load the plug-in like the end-to-end tests and talk to Windows directly.
set(TALVE_LINUX_ONLY_INCLUDES
  "#include [\"<](testing\\.h|compat/|unistd\\.h|sys/|dlfcn\\.h|fcntl\\.h|poll\\.h|pthread\\.h|signal\\.h)")

function(talve_keep_portable list_var)
  set(kept)
  foreach(test_source IN LISTS ${list_var})
    file(STRINGS ${test_source} linux_only REGEX "${TALVE_LINUX_ONLY_INCLUDES}")
    file(STRINGS ${test_source} guarded REGEX "_WIN32")
    if(linux_only AND NOT guarded)
      get_filename_component(test_name ${test_source} NAME_WE)
      message(STATUS "Linux-only test program: ${test_name}")
    else()
      list(APPEND kept ${test_source})
    endif()
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

talve_keep_portable(TALVE_UNIT_TESTS)
talve_keep_portable(TALVE_E2E_TESTS)
file(GLOB TALVE_WINDOWS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND TALVE_E2E_TESTS ${TALVE_WINDOWS_TESTS})
