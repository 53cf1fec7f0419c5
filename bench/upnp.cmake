# The UPnP control point from the command line (upnpctl) and the Browse-parse benchmark.
add_executable(upnpctl "${CMAKE_CURRENT_LIST_DIR}/upnpctl.cpp")
target_link_libraries(upnpctl PRIVATE Netvane Qt6::Core)
set_target_properties(upnpctl PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
