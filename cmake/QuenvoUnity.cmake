# qv_unity_objects(NAME): the target's C++ sources are compiled in batches of eight (a
# unity build). Most of a source's compile time goes to the same Qt, standard and
# GoogleTest headers, so a batch costs little more than one of its files: a third of the
# time of compiling them one by one, measured, where a precompiled header shared by every
# target saved nothing. The batches are made here rather than by CMake's UNITY_BUILD,
# whose generated files include each source by its absolute path: these name it from the
# source root (QV_SOURCE_ROOT), so that a checkout in another folder finds the batches in
# the compiler cache.
#
# A source keeps its own object when it has settings of its own (SKIP_UNITY_BUILD_INCLUSION,
# definitions, options) or includes its own moc file ("Name.moc"), which must be compiled
# where the source is. The batches are made once the folder has added all its sources.
function(qv_unity_objects NAME)
  # A type in an anonymous namespace used by a class of another source is no fault in a
  # batch, where GCC takes the included sources for headers and warns of it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${NAME} PRIVATE -Wno-subobject-linkage)
  endif()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _qv_batch_sources [[${NAME}]])")
endfunction()

function(_qv_batch_sources NAME)
  get_target_property(sources ${NAME} SOURCES)
  get_target_property(folder ${NAME} SOURCE_DIR)
  set(batch "")
  set(count 0)
  set(index 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE path)
    set(own FALSE)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${source}" ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    if(NOT own AND EXISTS "${path}")
      file(STRINGS "${path}" own_moc REGEX "^#include \"[^\"/]*\\.moc\"")
      if(own_moc)
        set(own TRUE)
      endif()
    endif()
    if(own OR NOT EXISTS "${path}")
      continue()
    endif()
    file(RELATIVE_PATH relative "${QV_SOURCE_ROOT}" "${path}")
    set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY ON)
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL 8)
      _qv_write_batch(${NAME} ${index} "${batch}")
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    _qv_write_batch(${NAME} ${index} "${batch}")
  endif()
endfunction()

function(_qv_write_batch NAME INDEX CONTENT)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_batches/batch_${INDEX}.cpp")
  file(CONFIGURE OUTPUT "${file}" CONTENT "// Made by qv_unity_objects(): sources of ${NAME}, compiled together.\n${CONTENT}" @ONLY)
  target_sources(${NAME} PRIVATE "${file}")
endfunction()
