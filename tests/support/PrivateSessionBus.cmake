# A private dbus-daemon for tests that need a session bus of their own.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/PrivateSessionBus.h" "${CMAKE_CURRENT_LIST_DIR}/PrivateSessionBus.cpp")
# The same bus with python3-dbusmock's logind and notification daemon on it.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/PrivateBuses.h" "${CMAKE_CURRENT_LIST_DIR}/PrivateBuses.cpp")
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(qv_test_support PUBLIC Qt6::DBus)
