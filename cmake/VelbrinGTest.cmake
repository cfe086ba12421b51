# How ctest runs the GoogleTest programs.

# velbrin_gtest_suites(<target> [PROPERTIES name value...])
#   Adds the GoogleTest program's tests to ctest, one case per test suite
#   (cmake/VelbrinGTestSuites.cmake), listed from the program each time ctest
#   runs. Starting a sanitizer-built program costs far more than most tests
#   (relocating and registering the library's instrumented data, the leak
#   check at exit), so one process per suite rather than per test.
function(velbrin_gtest_suites target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  string(CONCAT content
    "set(velbrin_program \"$<TARGET_FILE:${target}>\")\n"
    "set(velbrin_target \"${target}\")\n"
    "set(velbrin_properties [==[${ARG_PROPERTIES}]==])\n"
    "include(\"${PROJECT_SOURCE_DIR}/cmake/VelbrinGTestSuites.cmake\")\n")
  file(GENERATE OUTPUT ${include} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
