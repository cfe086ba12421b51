# ctest cases that pass on what their command prints.

# velbrin_add_output_test(NAME <name> PASS <regex> [STATUS <n>]
#                         [WORKING_DIRECTORY <dir>] COMMAND <command> [<arg>...])
#   Adds a ctest case that passes when the command prints something <regex>
#   matches and then exits with status <n> (0 unless given). ctest ignores a
#   case's exit status once PASS_REGULAR_EXPRESSION is set, so the command
#   runs under scripts/exit-status.sh, which prints its status last, and the
#   case asks for <regex> followed by that line. A command that is a target
#   of the build runs as that target's file. Other properties (ENVIRONMENT,
#   TIMEOUT, FAIL_REGULAR_EXPRESSION) are set on the case as on any other.
function(velbrin_add_output_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;PASS;STATUS;WORKING_DIRECTORY" "COMMAND")
  if(NOT ARG_NAME OR NOT ARG_PASS OR NOT ARG_COMMAND)
    message(FATAL_ERROR "velbrin_add_output_test needs NAME, PASS and COMMAND")
  endif()
  if(NOT DEFINED ARG_STATUS)
    set(ARG_STATUS 0)
  endif()
  # The program, then its arguments as given (list operations would split an
  # argument that holds a semicolon).
  list(GET ARG_COMMAND 0 program)
  set(arguments)
  list(LENGTH ARG_COMMAND count)
  if(count GREATER 1)
    string(LENGTH "${program};" skip)
    string(SUBSTRING "${ARG_COMMAND}" ${skip} -1 arguments)
  endif()
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  set(where)
  if(ARG_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${PROJECT_SOURCE_DIR}/scripts/exit-status.sh ${program} ${arguments}
           ${where})
  set_tests_properties(${ARG_NAME} PROPERTIES PASS_REGULAR_EXPRESSION
    "(${ARG_PASS}).*exit-status\\.sh: the command exited with status ${ARG_STATUS}\\.")
endfunction()
