# qvsubs: the subtitles pipeline and search from the command line.
add_executable(qvsubs qvsubs.cpp)
target_link_libraries(qvsubs PRIVATE subtitles_search subtitles libraries Qt6::Core)
set_target_properties(qvsubs PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
