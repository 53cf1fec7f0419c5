# Tests that mount file systems hand themselves over to a private mount namespace; a file
# system that never answers stands for a share whose server went quiet.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/MountNamespace.h" "${CMAKE_CURRENT_LIST_DIR}/MountNamespace.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/StallingMount.h" "${CMAKE_CURRENT_LIST_DIR}/StallingMount.cpp")
