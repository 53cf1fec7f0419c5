# libFuzzer targets need clang. All of them are built by one sub-build of their own
# (tests/fuzz/instrumented), made with clang through ccache like the rest, and CTest runs
# each target a few seconds on its committed seeds. Without clang++ every fuzz test reports
# that it was skipped, and why.
find_program(QV_CLANGXX NAMES clang++ clang++-14 clang++-15 clang++-16)
include(ExternalProject)

# Where the sub-build puts every fuzzer.
set(QV_FUZZ_BINARY_DIR "${CMAKE_BINARY_DIR}/tests/fuzz/instrumented")

# qv_fuzz_build()
# The clang sub-build fuzz_build of every fuzz target.
function(qv_fuzz_build)
  if(NOT QV_CLANGXX)
    return()
  endif()
  ExternalProject_Add(fuzz_build
    SOURCE_DIR "${CMAKE_SOURCE_DIR}/tests/fuzz/instrumented"
    BINARY_DIR "${QV_FUZZ_BINARY_DIR}"
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${QV_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               "-DCMAKE_PREFIX_PATH=${CMAKE_PREFIX_PATH}" -DQt6_DIR=${Qt6_DIR}
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
               -DQV_WERROR=${QV_WERROR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endfunction()

# qv_fuzz_test(TEST BINARY SECONDS SEEDS [MAX_LEN N] [TIMEOUT S])
# Runs the fuzzer BINARY for SECONDS on the seeds in SEEDS; what it finds goes to a corpus
# folder in the build tree, never to the committed seeds.
function(qv_fuzz_test TEST BINARY SECONDS SEEDS)
  cmake_parse_arguments(ARG "" "MAX_LEN;TIMEOUT" "" ${ARGN})
  if(NOT QV_CLANGXX)
    add_test(NAME ${TEST}
      COMMAND "${CMAKE_COMMAND}" -E echo "skipped: clang++ is not installed, so libFuzzer is not available")
    set_tests_properties(${TEST} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
    return()
  endif()
  set(work "${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${TEST}")
  file(MAKE_DIRECTORY "${work}")
  set(options -max_total_time=${SECONDS} -rss_limit_mb=2048 -timeout=10)
  if(ARG_MAX_LEN)
    list(APPEND options -max_len=${ARG_MAX_LEN})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${TEST} COMMAND "${QV_FUZZ_BINARY_DIR}/${BINARY}" ${options} "${work}" "${SEEDS}")
  set_tests_properties(${TEST} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
