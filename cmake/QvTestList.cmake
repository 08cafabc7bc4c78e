# Run after a test binary links (see qv_test in QvModule.cmake): lists a GoogleTest binary's
# tests and writes the ctest file that runs them, one entry a test suite ("<binary>/<Suite>", filter "<Suite>.*") or,
# with EACH_TEST, one a test ("<binary>/<Suite>.<Test>").
#
# A test process of a sanitizer build spends a second or more loading the shared libraries and
# scanning for leaks at exit: one process a suite keeps that to a few hundred for the tree.
# A binary that cannot list its tests gets one entry that fails, so the run shows it.
# With SCALAR_LABELS every entry is written twice, the second "<binary>:scalar/..." with every
# vector path off (QV_SIMD=off) and those labels.
# An entry's cost is its time-out: a parallel ctest run starts the binaries given long time-outs
# (the evaluation tables, the roads) first, so that no long test is left running alone at the end.

function(qv_write_test_list)
  cmake_parse_arguments(A "EACH_TEST" "BINARY;OUTPUT;NAME;LABELS;SCALAR_LABELS;TIMEOUT;WORKING_DIRECTORY" "" ${ARGN})
  execute_process(COMMAND "${A_BINARY}" --gtest_list_tests
    WORKING_DIRECTORY "${A_WORKING_DIRECTORY}"
    TIMEOUT 120
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
  set(properties "PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIRECTORY}]==] LABELS [==[${A_LABELS}]==] TIMEOUT ${A_TIMEOUT} COST ${A_TIMEOUT}")
  set(scalar_properties "PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIRECTORY}]==] LABELS [==[${A_SCALAR_LABELS}]==] TIMEOUT ${A_TIMEOUT} COST ${A_TIMEOUT} ENVIRONMENT QV_SIMD=off")
  if(NOT rc EQUAL 0)
    # The entry fails however the listing failed (a crash, a time-out), so no test goes missing.
    message(WARNING "${A_BINARY} --gtest_list_tests failed (${rc}): ${errors}")
    file(WRITE "${A_OUTPUT}"
      "add_test([==[${A_NAME}/list]==] [==[${CMAKE_COMMAND}]==] -E false)\n"
      "set_tests_properties([==[${A_NAME}/list]==] ${properties})\n")
    return()
  endif()
  set(out "")
  set(suite "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Comments follow a name after two spaces ("  # GetParam() = ...").
    string(REGEX REPLACE "  +#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT A_EACH_TEST)
        set(name "${A_NAME}/${suite}")
        string(APPEND out "add_test([==[${name}]==] [==[${A_BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
          "set_tests_properties([==[${name}]==] ${properties})\n")
        if(A_SCALAR_LABELS)
          set(name "${A_NAME}:scalar/${suite}")
          string(APPEND out "add_test([==[${name}]==] [==[${A_BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${name}]==] ${scalar_properties})\n")
        endif()
      endif()
    elseif(A_EACH_TEST AND suite AND line MATCHES "^  +([^ ]+)$")
      set(test "${suite}.${CMAKE_MATCH_1}")
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        set(name "${A_NAME}/${test}")
        string(APPEND out "add_test([==[${name}]==] [==[${A_BINARY}]==] [==[--gtest_filter=${test}]==])\n"
          "set_tests_properties([==[${name}]==] ${properties} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
        if(A_SCALAR_LABELS)
          set(name "${A_NAME}:scalar/${test}")
          string(APPEND out "add_test([==[${name}]==] [==[${A_BINARY}]==] [==[--gtest_filter=${test}]==])\n"
            "set_tests_properties([==[${name}]==] ${scalar_properties} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
        endif()
      endif()
    endif()
  endforeach()
  file(WRITE "${A_OUTPUT}" "${out}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  set(each "")
  if(QV_TEST_EACH)
    set(each EACH_TEST)
  endif()
  qv_write_test_list(BINARY "${QV_TEST_BINARY}" OUTPUT "${QV_TEST_LIST}" NAME "${QV_TEST_NAME}" ${each}
    LABELS "${QV_TEST_LABELS}" SCALAR_LABELS "${QV_TEST_SCALAR_LABELS}" TIMEOUT "${QV_TEST_TIMEOUT}" WORKING_DIRECTORY "${QV_TEST_WORKING_DIRECTORY}")
endif()
