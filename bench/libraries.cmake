# The libraries' command-line tool (hash, read, scan) and their benchmarks.
add_executable(qvfiles qvfiles.cpp)
target_link_libraries(qvfiles PRIVATE libraries Qt6::Core)
set_target_properties(qvfiles PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
# The bundle information file (the declared video extensions) beside the tool.
configure_file("${QV_SOURCE_ROOT}/app/Info.json" "${CMAKE_CURRENT_BINARY_DIR}/Info.json" COPYONLY)

# The movie hash against a plain C loop over the same sparse file, warm and cold.
add_executable(moviehash_bench moviehash_bench.cpp)
target_link_libraries(moviehash_bench PRIVATE libraries benchmark::benchmark Qt6::Core)
set_target_properties(moviehash_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
