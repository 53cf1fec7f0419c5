# Tests that mount file systems hand themselves over to a private mount namespace.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/MountNamespace.h" "${CMAKE_CURRENT_LIST_DIR}/MountNamespace.cpp")
