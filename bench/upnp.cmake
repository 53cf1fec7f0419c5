# The UPnP control point from the command line (upnpctl) and the Browse-parse benchmark.
add_executable(upnpctl "${CMAKE_CURRENT_LIST_DIR}/upnpctl.cpp")
target_link_libraries(upnpctl PRIVATE Netvane Qt6::Core)
set_target_properties(upnpctl PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

# Parsing a 5,000-item Browse Result against a bare libxml2 SAX pass (prints the ratio).
add_executable(upnp_browse_bench "${CMAKE_CURRENT_LIST_DIR}/upnp_browse_bench.cpp")
target_link_libraries(upnp_browse_bench PRIVATE Netvane benchmark::benchmark)
set_target_properties(upnp_browse_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
