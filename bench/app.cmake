# The application shell's parts from the command line.
add_executable(qvvolumes qvvolumes.cpp)
target_link_libraries(qvvolumes PRIVATE app Qt6::Widgets)
set_target_properties(qvvolumes PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
