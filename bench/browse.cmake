# qvbrowse: a files library in the real group controller, page and grid, from the command line.
add_executable(qvbrowse qvbrowse.cpp)
target_link_libraries(qvbrowse PRIVATE browse libraries Qt6::Widgets)
set_target_properties(qvbrowse PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

# The grid against a plain QListView in icon mode, scrolled and reloaded side by side.
add_executable(grid_vs_listview grid_vs_listview.cpp)
target_link_libraries(grid_vs_listview PRIVATE browse Qt6::Widgets)
set_target_properties(grid_vs_listview PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
