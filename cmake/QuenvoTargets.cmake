# Helpers that give every library and test of the project the same settings.

# Precompiled Qt headers: they dominate the cost of a clean build, but each target's
# header weighs some 150 MB on disk and close to a gigabyte of compiler memory, so a
# small machine (or CI) builds without them.
option(QV_PCH "Precompile the common Qt and standard headers of each target" ON)
set(QV_PCH_HEADERS <QString> <QByteArray> <QList> <QVariant> <QVariantMap> <QHash> <QDebug>
    <functional> <memory> <optional> <mutex> <vector>)

# qv_precompile_headers(TARGET [TEST])
# The common headers for one target; TEST adds GoogleTest's.
function(qv_precompile_headers TARGET)
  if(NOT QV_PCH)
    return()
  endif()
  if("TEST" IN_LIST ARGN)
    target_precompile_headers(${TARGET} PRIVATE ${QV_PCH_HEADERS} <gtest/gtest.h>)
  else()
    target_precompile_headers(${TARGET} PRIVATE ${QV_PCH_HEADERS})
  endif()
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
  qv_precompile_headers(${NAME} TEST)
  gtest_discover_tests(${NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endfunction()
