# The analytics kit's costs: the gzip writer against gzip(1) (bench/tally-gzip.sh drives
# tally_gzip), and what logging an event costs its caller against a bare write(2)
# (tally_log_bench, Google Benchmark).
add_executable(tally_gzip "${CMAKE_CURRENT_LIST_DIR}/tally_gzip.cpp")
target_link_libraries(tally_gzip PRIVATE crashsdk_static)
set_target_properties(tally_gzip PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

add_executable(tally_log_bench "${CMAKE_CURRENT_LIST_DIR}/tally_log_bench.cpp")
target_link_libraries(tally_log_bench PRIVATE crashsdk_static benchmark::benchmark)
set_target_properties(tally_log_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
