# Crash report packaging against gzip(1) (bench/crash-packaging.sh drives qvpackage).
add_executable(qvpackage "${CMAKE_CURRENT_LIST_DIR}/qvpackage.cpp")
target_link_libraries(qvpackage PRIVATE crashsdk_static)
set_target_properties(qvpackage PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
