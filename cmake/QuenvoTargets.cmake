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

# qv_test_objects(NAME): a test target's sources are compiled in batches of eight (a
# unity build). Test sources spend most of their compile time in the same GoogleTest and
# Qt headers, so a batch costs little more than one of its files: a third of the time of
# compiling them one by one, measured, where one precompiled header shared by every test
# target saved nothing. The batches are made here rather than by CMake's UNITY_BUILD, whose
# generated files include each source by its absolute path: these name it from the source
# root, so that a checkout in another folder finds the batches in the compiler cache.
# A source with settings of its own (SKIP_UNITY_BUILD_INCLUSION, definitions, options)
# keeps its own object. The batches are made once the folder has added all its sources.
function(qv_test_objects NAME)
  # A test fixture in an anonymous namespace is no fault in a batch, where GCC takes the
  # included sources for headers and warns of it.
  target_compile_options(${NAME} PRIVATE -Wno-subobject-linkage)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL qv_batch_test_sources [[${NAME}]])")
endfunction()

function(qv_batch_test_sources NAME)
  get_target_property(sources ${NAME} SOURCES)
  get_target_property(folder ${NAME} SOURCE_DIR)
  set(batch "")
  set(count 0)
  set(index 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    set(own FALSE)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${source}" ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE path)
    file(RELATIVE_PATH relative "${QV_SOURCE_ROOT}" "${path}")
    set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY ON)
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL 8)
      _qv_write_test_batch(${NAME} ${index} "${batch}")
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    _qv_write_test_batch(${NAME} ${index} "${batch}")
  endif()
endfunction()

function(_qv_write_test_batch NAME INDEX CONTENT)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_batches/batch_${INDEX}.cpp")
  file(CONFIGURE OUTPUT "${file}" CONTENT "// Made by qv_test_objects(): sources of ${NAME}, compiled together.\n${CONTENT}" @ONLY)
  target_sources(${NAME} PRIVATE "${file}")
endfunction()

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
endfunction()

# qv_add_test(NAME SOURCES ... [LINKS ...])
# One GoogleTest executable for one source folder, run through the shared test main.
function(qv_add_test NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE qv_test_support ${ARG_LINKS})
  qv_test_objects(${NAME})
  gtest_discover_tests(${NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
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
