# libFuzzer targets need clang. Each group of them is a sub-build of its own, made with
# clang (through ccache, like the rest), and CTest runs each target a few seconds on its
# committed seeds. Without clang++ every fuzz test reports that it was skipped, and why.
find_program(QV_CLANGXX NAMES clang++ clang++-14 clang++-15 clang++-16)
include(ExternalProject)

# qv_fuzz_build(NAME SOURCE_DIR)
# The clang sub-build NAME_fuzz_build of the fuzz targets in SOURCE_DIR, built into
# BINARY_DIR/NAME (BINARY_DIR: the calling folder's build folder).
function(qv_fuzz_build NAME SOURCE_DIR)
  if(NOT QV_CLANGXX)
    return()
  endif()
  ExternalProject_Add(${NAME}_fuzz_build
    SOURCE_DIR "${SOURCE_DIR}"
    BINARY_DIR "${CMAKE_CURRENT_BINARY_DIR}/${NAME}"
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${QV_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               "-DCMAKE_PREFIX_PATH=${CMAKE_PREFIX_PATH}" -DQt6_DIR=${Qt6_DIR}
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endfunction()

# qv_fuzz_test(TEST BUILD BINARY SECONDS SEEDS [MAX_LEN N] [TIMEOUT S])
# Runs BINARY of the sub-build BUILD for SECONDS on the seeds in SEEDS; what it finds
# goes to a corpus folder in the build tree, never to the committed seeds.
function(qv_fuzz_test TEST BUILD BINARY SECONDS SEEDS)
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
  add_test(NAME ${TEST}
    COMMAND "${CMAKE_CURRENT_BINARY_DIR}/${BUILD}/${BINARY}" ${options} "${work}" "${SEEDS}")
  set_tests_properties(${TEST} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
