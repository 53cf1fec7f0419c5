# tksearch: discovers how to search a torrent site and searches it (bench/tksearch.cpp).
add_executable(tksearch tksearch.cpp)
target_link_libraries(tksearch PRIVATE torrents_tk platform_foundation Qt6::Core)
set_target_properties(tksearch PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

# The result-page readers against libxml2's bare parse of the same bytes.
add_executable(tk_parser_bench tk_parser_bench.cpp)
target_link_libraries(tk_parser_bench PRIVATE torrents_tk benchmark::benchmark Qt6::Core)
