# Helpers that give every library and test of the project the same settings.

# Precompiled Qt headers: off, as CI builds, so that a developer's builds and CI's share
# one compiler cache; each target's header weighs some 150 MB on disk and close to a
# gigabyte of compiler memory.
option(QV_PCH "Precompile the common Qt and standard headers of each library" OFF)
set(QV_PCH_HEADERS <QString> <QByteArray> <QList> <QVariant> <QVariantMap> <QHash> <QDebug>
    <functional> <memory> <optional> <mutex> <vector>)

# qv_precompile_headers(TARGET): the common headers for one library.
function(qv_precompile_headers TARGET)
  if(QV_PCH)
    target_precompile_headers(${TARGET} PRIVATE ${QV_PCH_HEADERS})
  endif()
endfunction()

include(QuenvoUnity)

# qv_add_library(NAME SOURCES ... [LINKS ...])
# One static library for one source folder. Code outside tests is strict about
# implicit conversions from byte strings: a QString is built with u""_s or
# QStringLiteral, so that no text is decoded by accident.
function(qv_add_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  # Layers point downward only: a library may link only project libraries that were
  # defined before it (lower folders are added first), never one above it.
  foreach(dep IN LISTS ARG_LINKS)
    if(NOT dep MATCHES "::" AND NOT dep MATCHES "^\\$<" AND NOT TARGET ${dep})
      message(FATAL_ERROR "${NAME} links ${dep}, which is not defined below it: "
                          "a folder may only link folders added before it")
    endif()
  endforeach()
  add_library(${NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${NAME} PUBLIC "${QV_SOURCE_ROOT}")
  target_link_libraries(${NAME} PUBLIC ${ARG_LINKS})
  target_compile_definitions(${NAME} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
                                             QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
  qv_precompile_headers(${NAME})
  qv_unity_objects(${NAME})
endfunction()

# ctest's bounds are four times as long under the sanitizers: their instrumentation makes the
# tests several times slower (and the tests' own waits four times as long, QV_TEST_WAIT_SCALE),
# so that a parser test of a few seconds came near two minutes on two busy cores.
if(QV_SANITIZE)
  set(QV_TEST_TIMEOUT_SCALE 4)
else()
  set(QV_TEST_TIMEOUT_SCALE 1)
endif()
# The bound of a test that names none, for tests listed outside qv_add_test.
math(EXPR QV_TEST_TIMEOUT "120 * ${QV_TEST_TIMEOUT_SCALE}")

# qv_add_test(NAME SOURCES ... [LINKS ...] [TIMEOUT SECONDS])
# One GoogleTest executable for one source folder, run through the shared test main. Each
# test may take 120 s unless TIMEOUT says otherwise (as for tests that start real peers),
# times QV_TEST_TIMEOUT_SCALE. Tests are listed when ctest starts (PRE_TEST), by running
# each test program: under a sanitizer on a loaded machine that has taken over 30 s, hence
# the room.
function(qv_add_test NAME)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${QV_TEST_TIMEOUT_SCALE}")
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE qv_test_support ${ARG_LINKS})
  qv_unity_objects(${NAME})
  gtest_discover_tests(${NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 180
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# qv_discover_real_program_tests(TARGET TIMEOUT)
# Lists the tests of TARGET, each of which starts the real program on a private X server and
# waits for it to map windows and play. They take turns (one lock): two of them starting
# together on a small machine could starve each other past their bounds, while one beside
# any other test keeps well inside them, and a turn of its own for each would leave the
# other cores idle for minutes. Under the sanitizers the tests' own waits are four times as
# long (QV_TEST_WAIT_SCALE), and so is ctest's bound: a test that fails then says why before
# ctest ends it.
function(qv_discover_real_program_tests TARGET TIMEOUT)
  # Each test meets the program's folders empty, also when the whole test program runs at once.
  target_sources(${TARGET} PRIVATE "${QV_SOURCE_ROOT}/tests/support/FreshUserFolders.cpp")
  math(EXPR TIMEOUT "${TIMEOUT} * ${QV_TEST_TIMEOUT_SCALE}")
  gtest_discover_tests(${TARGET}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 180
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${TIMEOUT} RESOURCE_LOCK quenvo_real_program)
endfunction()

# qv_test_paths(TARGET NAME VALUE [NAME VALUE ...])
# Defines each NAME in TARGET as the path VALUE (a path in the build or source tree, or
# $<TARGET_FILE:...>) written relative to its tree: "@build/app/quenvo",
# "@source/tests/playback/fixtures". The test resolves it with qvtest::path()
# (tests/support/TestPaths.h). The compile command then holds no absolute path, and a
# checkout in another folder finds this one's objects in the compiler cache.
function(qv_test_paths TARGET)
  set(args ${ARGN})
  set(definitions)
  while(args)
    list(POP_FRONT args name value)
    if(value MATCHES "^\\$<TARGET_FILE:")
      set(relative "@build/$<PATH:RELATIVE_PATH,${value},${CMAKE_BINARY_DIR}>")
    else()
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${value}" NORMALIZE in_build)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${value}" NORMALIZE in_source)
      if(in_build)
        file(RELATIVE_PATH rest "${CMAKE_BINARY_DIR}" "${value}")
        set(relative "@build/${rest}")
      elseif(in_source)
        file(RELATIVE_PATH rest "${CMAKE_SOURCE_DIR}" "${value}")
        set(relative "@source/${rest}")
      else()
        message(FATAL_ERROR "qv_test_paths: ${name} (${value}) is in neither the build nor the source tree")
      endif()
    endif()
    list(APPEND definitions "${name}=\"${relative}\"")
  endwhile()
  target_compile_definitions(${TARGET} PRIVATE ${definitions})
endfunction()
