# qvbrowse: a files library in the real group controller, page and grid, from the command line.
add_executable(qvbrowse qvbrowse.cpp)
target_link_libraries(qvbrowse PRIVATE browse libraries Qt6::Widgets)
set_target_properties(qvbrowse PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
