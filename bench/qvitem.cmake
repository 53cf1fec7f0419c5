# qvitem: item pictures (the whole generator chain), colour art and item actions from
# the command line.
add_executable(qvitem "${CMAKE_CURRENT_LIST_DIR}/qvitem.cpp")
target_link_libraries(qvitem PRIVATE browse Qt6::Widgets)
set_target_properties(qvitem PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
