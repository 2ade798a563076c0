# Helpers shared by the directory build files: GoogleTest and the test programs built on it. Portable build logic.

# GoogleTest from the sources that Debian's googletest package installs, built with our compiler on both builds.
if(KIT_TESTS AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(KIT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  add_subdirectory(${KIT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# kit_add_gtest(name SOURCES ... LIBS ... [RUNNER command...] [TIMEOUT seconds]): one test program, one ctest
# entry. With RUNNER the entry runs `command... name` instead of the program itself (a runner that starts what
# the program needs, e.g. a device emulator, and runs it from the bin directory, under Wine in the win32 tree).
function(kit_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;RUNNER" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} gtest gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  kit_warnings(${name})
  if(A_RUNNER)
    add_test(NAME ${name} COMMAND ${A_RUNNER} ${name})
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(A_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()
