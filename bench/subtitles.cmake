# qvsubs: the subtitles pipeline and search from the command line.
add_executable(qvsubs qvsubs.cpp)
target_link_libraries(qvsubs PRIVATE subtitles_search subtitles libraries Qt6::Core)
set_target_properties(qvsubs PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

# The subtitle reader's cost per KB on captions flooded with markup openers, at 100 KB and 1 MB.
add_executable(subtitle_markup_bench subtitle_markup_bench.cpp)
target_link_libraries(subtitle_markup_bench PRIVATE subtitles Qt6::Core)
set_target_properties(subtitle_markup_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
