# bench/startup.sh's peer: an empty Qt window.
add_executable(qvemptywindow emptywindow.cpp)
target_link_libraries(qvemptywindow PRIVATE Qt6::Widgets)
set_target_properties(qvemptywindow PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
