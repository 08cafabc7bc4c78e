# Helpers so a module declares its targets in a few lines.
#
#   qv_library(NAME name [SHARED|STATIC|INTERFACE|PLUGIN]
#              SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [DEFINES ...])
#   qv_test(NAME name [LABEL kind] [EACH_TEST] SOURCES ... [LIBS ...] [DATA_DIR dir] [TIMEOUT s])
#     labelled with its module's folder ("sdk/core/engine", "engine/trellid"); a LABEL kind makes
#     it "<folder>:<kind>" ("sdk/core/engine:soak"), left out by -L '^sdk/core/engine$'.
#     ctest runs each test suite in one process, as "<name>/<Suite>" (ctest -R SelfieScreen);
#     EACH_TEST gives each test its own, as "<name>/<Suite>.<Test>", for binaries of long tests
#     (roads, evaluations) that would otherwise make one long entry. TIMEOUT is an entry's.
#   qv_executable(NAME name SOURCES ... [LIBS ...])
#   qv_benchmark(NAME name SOURCES ... [LIBS ...])
#   qv_fuzzer(NAME name SOURCES ... [LIBS ...])
#
# The repository root is on every target's include path: include headers as
# "platform/dispatch/SerialQueue.h", "engine/utils/FilePath.h" and so on.

set(QV_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
set(QV_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
# Off in builds whose test binaries run outside ctest (the ThreadSanitizer pass).
option(QV_LIST_TESTS "List each test binary's tests for ctest after it links" ON)

# Combined translation units (QV_UNITY): a target's C++ sources are compiled QV_UNITY_BATCH at a
# time, from generated files that include them by their path from the repository root. The
# headers they share are then parsed and their templates instantiated once a batch, and the
# generated files read the same from a clone in any folder, so the compiler cache still finds
# them. A generated source, one with compile options of its own, or one listed in QV_UNITY_ALONE
# is compiled by itself.
option(QV_UNITY "Compile each target's sources in a few combined translation units" OFF)
set(QV_UNITY_BATCH 32 CACHE STRING "C++ sources per combined translation unit")
if(QV_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Test fixtures and codec state live in anonymous namespaces; inside a combined unit GCC takes
  # each included source for a header and warns on every class that uses them.
  add_compile_options(-Wno-subobject-linkage)
endif()

# Compiled by themselves in a combined build: names in their anonymous namespaces clash with a
# neighbour's.
set(QV_UNITY_ALONE
  engine/objed/detail/ProtoConvert.cpp engine/objed/tests/DetectorTest.cpp engine/objed/tests/ModelFormatTest.cpp
  engine/objed/LinearClassifier.cpp engine/objed/SimpleDetector.cpp engine/objed/detail/ImagePoolImpl.cpp
  engine/objed/tests/ModelValidationTest.cpp
  engine/refinder/Solver.cpp engine/refinder/detail/Selector.cpp engine/refinder/tests/GeneralSelectionTest.cpp
  engine/trellid/tests/RecognitionSessionTest.cpp)

# Precompiled headers (QV_PCH): the standard headers most sources include and the JSON library
# (for the test binaries GoogleTest too) are parsed once a tree, not once a unit: one for the
# libraries, one for the test binaries. A precompiled header serves only units compiled as
# position-independent as it was; the test binaries are compiled as libraries are (-fPIC), as Qt's
# targets have those that link it compiled anyway.
set(QV_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <future> <limits> <map> <memory>
  <mutex> <optional> <random> <set> <sstream> <stdexcept> <string> <string_view> <thread> <utility> <vector>
  <nlohmann/json.hpp>)
if(QV_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Without the time stamp the compiler cache can key on the header's contents.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

# Gives a target the shared precompiled header of its kind: "lib" or "test".
function(_qv_pch target kind)
  if(NOT QV_PCH)
    return()
  endif()
  _qv_pch_base(${kind})
  if(NOT kind STREQUAL "lib")
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  target_precompile_headers(${target} REUSE_FROM qv_pch_${kind})
endfunction()

# The target that compiles the shared precompiled header of a kind: "lib", "test", or "fuzzlib"
# (the libraries the fuzz targets link, compiled with the fuzzers' coverage hooks).
function(_qv_pch_base kind)
  set(base qv_pch_${kind})
  if(TARGET ${base})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/pch/${base}.cpp)
  set(content "// Generated: the unit that compiles the shared precompiled header.\n")
  if(kind STREQUAL "test")
    string(APPEND content "int main() { return 0; }\n")
  endif()
  if(NOT EXISTS ${src})
    file(WRITE ${src} "${content}")
  endif()
  if(kind STREQUAL "test")
    add_executable(${base} ${src})
    target_compile_options(${base} PRIVATE -fPIC)
    target_link_libraries(${base} PRIVATE GTest::gtest)
    target_precompile_headers(${base} PRIVATE ${QV_PCH_HEADERS} <gtest/gtest.h>)
  else()
    add_library(${base} STATIC ${src})
    target_precompile_headers(${base} PRIVATE ${QV_PCH_HEADERS})
    if(kind STREQUAL "fuzzlib")
      target_compile_options(${base} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endif()
endfunction()

# Compiled without optimisation in the sanitizer trees (ASan + UBSan, ThreadSanitizer), and
# without the fuzzers' coverage hooks (no fuzz target reaches them): the WebSocket library's
# templates take minutes there to instrument and optimise (a build's longest units), and the
# code they make waits on the network.
set(QV_SANITIZER_UNOPTIMISED platform/net/WebSocket.cpp tools/reference-service/WebSocketEndpoint.cpp
  tools/reference-service/ReferenceService.cpp)
set(QV_SANITIZED OFF)
if(QV_SANITIZE OR QV_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(QV_SANITIZED ON)
endif()

function(_qv_source_options)
  if(NOT QV_SANITIZED)
    return()
  endif()
  foreach(s IN LISTS ARGN)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel IN_LIST QV_SANITIZER_UNOPTIMISED)
      set(options -O0)
      if(QV_FUZZ)
        list(APPEND options -fno-sanitize=fuzzer-no-link)
      endif()
      # The precompiled header is an optimised build's.
      set_source_files_properties(${abs} PROPERTIES COMPILE_OPTIONS "${options}" SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

function(_qv_unity_flush target index batch_var kept_var)
  list(LENGTH ${batch_var} n)
  if(n EQUAL 0)
    return()
  endif()
  if(n EQUAL 1)
    list(GET ${batch_var} 0 only)
    list(APPEND ${kept_var} ${CMAKE_SOURCE_DIR}/${only})
  else()
    set(content "// Generated: the sources of ${target} compiled as one unit.\n")
    foreach(rel IN LISTS ${batch_var})
      string(APPEND content "#include \"${rel}\"\n")
    endforeach()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}-${index}.cpp)
    set(old "")
    if(EXISTS ${file})
      file(READ ${file} old)
    endif()
    # Rewritten only when it changes, so a new configure run rebuilds nothing.
    if(NOT old STREQUAL content)
      file(WRITE ${file} "${content}")
    endif()
    list(APPEND ${kept_var} ${file})
  endif()
  set(${kept_var} ${${kept_var}} PARENT_SCOPE)
  set(${batch_var} "" PARENT_SCOPE)
endfunction()

function(_qv_unity_sources target out)
  _qv_source_options(${ARGN})
  if(NOT QV_UNITY)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(kept)
  set(batch)
  set(index 0)
  foreach(s IN LISTS ARGN)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    get_source_file_property(options ${abs} COMPILE_OPTIONS)
    string(FIND "${abs}" "${CMAKE_BINARY_DIR}/" in_build)
    if(NOT abs MATCHES "\\.(cpp|cc)$" OR rel MATCHES "^\\.\\./" OR in_build EQUAL 0 OR options
       OR rel IN_LIST QV_UNITY_ALONE)
      list(APPEND kept ${s})
      continue()
    endif()
    list(APPEND batch ${rel})
    list(LENGTH batch n)
    if(n GREATER_EQUAL QV_UNITY_BATCH)
      _qv_unity_flush(${target} ${index} batch kept)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  _qv_unity_flush(${target} ${index} batch kept)
  set(${out} ${kept} PARENT_SCOPE)
endfunction()
set(QV_TEST_MAIN ${CMAKE_CURRENT_LIST_DIR}/qv_test_main.cpp)

function(qv_add_module_tree)
  foreach(top IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${top})
      continue()
    endif()
    file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${top}/CMakeLists.txt)
    # Outermost first, then alphabetical, so results do not depend on the file system.
    set(keyed)
    foreach(l IN LISTS lists)
      if(l MATCHES "/tests/|/data/|/third_party/")
        continue()
      endif()
      string(REGEX MATCHALL "/" slashes "${l}")
      list(LENGTH slashes depth)
      string(LENGTH "00${depth}" len)
      math(EXPR start "${len} - 3")
      string(SUBSTRING "00${depth}" ${start} 3 padded)
      list(APPEND keyed "${padded}|${l}")
    endforeach()
    list(SORT keyed)
    foreach(k IN LISTS keyed)
      string(REGEX REPLACE "^[0-9]+\\|" "" l "${k}")
      get_filename_component(dir ${l} DIRECTORY)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endforeach()
  endforeach()
endfunction()

function(_qv_common_target target)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}> $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/generated>)
endfunction()

function(qv_library)
  cmake_parse_arguments(A "SHARED;STATIC;INTERFACE;PLUGIN" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;DEFINES" ${ARGN})
  if(A_INTERFACE)
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>)
    target_link_libraries(${A_NAME} INTERFACE ${A_PUBLIC_LIBS})
    return()
  endif()
  _qv_unity_sources(${A_NAME} sources ${A_SOURCES})
  if(A_SHARED)
    add_library(${A_NAME} SHARED ${sources})
  elseif(A_PLUGIN)
    # Loaded at run time with dlopen from the plug-in directory, never linked.
    add_library(${A_NAME} MODULE ${sources})
    set_target_properties(${A_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QV_PLUGIN_OUTPUT_DIRECTORY} PREFIX "lib")
  else()
    add_library(${A_NAME} STATIC ${sources})
  endif()
  _qv_common_target(${A_NAME})
  _qv_pch(${A_NAME} lib)
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(A_DEFINES)
    target_compile_definitions(${A_NAME} PRIVATE ${A_DEFINES})
  endif()
endfunction()

function(qv_executable)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  _qv_unity_sources(${A_NAME} sources ${A_SOURCES})
  add_executable(${A_NAME} ${sources})
  _qv_common_target(${A_NAME})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
endfunction()

function(qv_test)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "EACH_TEST" "NAME;LABEL;DATA_DIR;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  # The evaluation tables score the engine and the face tracker over hundreds of frames and
  # photos: they run in the optimised build, and the sanitizer tree does not build them.
  if(QV_SANITIZE AND A_LABEL STREQUAL "evaluation")
    return()
  endif()
  # One label per module, named as its folder: ctest -L '^sdk/core/engine$'.
  file(RELATIVE_PATH module_label ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(label ${module_label})
  if(A_LABEL)
    set(label ${module_label}:${A_LABEL})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  _qv_unity_sources(${A_NAME} sources ${A_SOURCES} ${QV_TEST_MAIN})
  add_executable(${A_NAME} ${sources})
  _qv_common_target(${A_NAME})
  _qv_pch(${A_NAME} test)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest)
  set(data ${CMAKE_CURRENT_SOURCE_DIR}/tests/data)
  if(A_DATA_DIR)
    set(data ${A_DATA_DIR})
  endif()
  target_compile_definitions(${A_NAME} PRIVATE QV_TEST_DATA_DIR="${data}" QV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_PLUGIN_DIR="${QV_PLUGIN_OUTPUT_DIRECTORY}"
    QV_LSAN_SUPPRESSIONS="${QV_LSAN_SUPPRESSIONS}")
  if(NOT QV_LIST_TESTS)
    return()
  endif()
  # The engine's and the image kit's binaries run a second time with every vector path off
  # (QV_SIMD=off), labelled "<module>:scalar", in the optimised builds; the evaluation tables and
  # other labelled runs only once.
  set(scalar_label "")
  if(NOT QV_SANITIZE AND NOT A_LABEL AND module_label MATCHES "^(engine/|platform/minimg$)")
    set(scalar_label ${module_label}:scalar)
  endif()
  # The tests are listed after each link (cmake/QvTestList.cmake), in parallel with the build.
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}-tests.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}-include.cmake)
  add_custom_command(TARGET ${A_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D QV_TEST_BINARY=$<TARGET_FILE:${A_NAME}> -D QV_TEST_LIST=${list_file}
      -D QV_TEST_NAME=${A_NAME} -D QV_TEST_EACH=${A_EACH_TEST} -D QV_TEST_LABELS=${label}
      -D QV_TEST_SCALAR_LABELS=${scalar_label}
      -D QV_TEST_TIMEOUT=${A_TIMEOUT} -D QV_TEST_WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
      -P ${QV_CMAKE_DIR}/QvTestList.cmake
    BYPRODUCTS ${list_file}
    VERBATIM)
  file(WRITE ${include_file}
"if(EXISTS [==[${list_file}]==])
  include([==[${list_file}]==])
else()
  add_test([==[${A_NAME}/not-built]==] [==[${A_NAME}]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# A libFuzzer target (the clang fuzz build only): the fuzzer's main is linked in.
function(qv_fuzzer)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  _qv_common_target(${A_NAME})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QV_FUZZERS ${A_NAME})
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# The fuzzers' coverage hooks for the libraries the fuzz targets link, and only those: the rest of
# the tree (the screens, the SDK, the tests) is compiled without them. Call once every target is
# declared.
function(qv_fuzz_coverage)
  get_property(pending GLOBAL PROPERTY QV_FUZZERS)
  set(seen)
  while(pending)
    list(POP_FRONT pending t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(imported OR aliased)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(links)
    foreach(property INTERFACE_LINK_LIBRARIES LINK_LIBRARIES)
      get_target_property(l ${t} ${property})
      if(l)
        list(APPEND links ${l})
      endif()
    endforeach()
    foreach(l IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(TARGET ${l})
        list(APPEND pending ${l})
      endif()
    endforeach()
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(reuse)
      _qv_pch_base(fuzzlib)
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM qv_pch_fuzzlib)
    endif()
  endwhile()
endfunction()

function(qv_benchmark)
  if(NOT QV_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  _qv_common_target(${A_NAME})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
