# How the test, fuzz-replay and benchmark programs' own sources are compiled.
#
# Most of a test program's compile time goes to parsing GoogleTest and the
# standard library and to optimising the tests' own code; the code they test
# lives in the system's library, which these settings never touch.
#
# velbrin_test_code(<target> [PCH headers...])
#   Precompiles the given headers once for the target (C++ sources only), and
#   compiles the target's own sources at VELBRIN_TEST_CODE_OPT.
#
# VELBRIN_TEST_CODE_OPT is empty in the plain build (test code at -O2, as
# everywhere). In the sanitizer build it defaults to -O0: the checks are the
# same, every sanitizer check still runs, and the system's code the tests
# measure keeps -O2.
if(VELBRIN_SANITIZE AND NOT VELBRIN_LIBFUZZER)
  set(velbrin_test_code_opt_default -O0)
else()
  set(velbrin_test_code_opt_default "")
endif()
set(VELBRIN_TEST_CODE_OPT "${velbrin_test_code_opt_default}" CACHE STRING
    "Optimisation flag for test and benchmark programs' own sources (empty: as the system's code)")

set(VELBRIN_TEST_PCH_STD
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream> <functional>
  <limits> <map> <memory> <sstream> <string> <thread> <vector>)

function(velbrin_test_code target)
  if(ARGN)
    set(headers)
    foreach(header ${ARGN})
      list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
  if(VELBRIN_TEST_CODE_OPT)
    # After the directory's -O2, so it wins.
    target_compile_options(${target} PRIVATE ${VELBRIN_TEST_CODE_OPT})
  endif()
endfunction()
