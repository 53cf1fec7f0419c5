# qvdownloads: the downloads manager from the command line (bench/qvdownloads.cpp);
# the kill test runs it, bench/downloads-vs-curl.sh times it against curl.
add_executable(qvdownloads qvdownloads.cpp)
target_link_libraries(qvdownloads PRIVATE browse torrents platform_foundation Qt6::Widgets)
set_target_properties(qvdownloads PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
