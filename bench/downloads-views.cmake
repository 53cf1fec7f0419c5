# The downloads views under the manager's fastest update rate, list open and closed.
add_executable(downloads_views_bench downloads_views_bench.cpp)
target_link_libraries(downloads_views_bench PRIVATE torrents_views benchmark::benchmark Qt6::Widgets)
set_target_properties(downloads_views_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
