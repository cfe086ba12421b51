# Run by ctest (see velbrin_gtest_suites in cmake/VelbrinGTest.cmake):
# lists a GoogleTest program's tests and adds one ctest case per test suite,
# named after the suite, which runs the suite's tests in one process. Each
# test still starts from a fresh temporary working directory (tests/main.cpp).
# Disabled tests are listed as disabled cases, <suite>.<test>, so ctest
# still names them.
#
# Expects velbrin_program, velbrin_target and velbrin_properties (a list of
# test property names and values for every case).

execute_process(COMMAND "${velbrin_program}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  # The listing itself becomes a case, so the failure shows among the results.
  add_test("${velbrin_target}.list" "${velbrin_program}" --gtest_list_tests)
  return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(test "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_" OR test MATCHES "^DISABLED_")
      add_test("${suite}.${test}" "${velbrin_program}" "--gtest_filter=${suite}.${test}"
               --gtest_also_run_disabled_tests)
      set_tests_properties("${suite}.${test}" PROPERTIES DISABLED TRUE ${velbrin_properties})
    else()
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

list(REMOVE_DUPLICATES suites)
foreach(suite IN LISTS suites)
  set(name "${suite}")
  # A suite of the same name in another program keeps both apart.
  # (list(FIND): ctest reads this file under CMake's oldest policies.)
  list(FIND velbrin_gtest_case_names "${name}" seen)
  if(NOT seen EQUAL -1)
    set(name "${velbrin_target}.${suite}")
  endif()
  list(APPEND velbrin_gtest_case_names "${name}")
  add_test("${name}" "${velbrin_program}" "--gtest_filter=${suite}.*")
  if(velbrin_properties)
    set_tests_properties("${name}" PROPERTIES ${velbrin_properties})
  endif()
endforeach()
