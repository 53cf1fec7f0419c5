# A private dbus-daemon for tests that need a session bus of their own.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/PrivateSessionBus.h" "${CMAKE_CURRENT_LIST_DIR}/PrivateSessionBus.cpp")
