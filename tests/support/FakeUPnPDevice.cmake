# The fake UPnP device (description, SCPDs, SOAP, SUBSCRIBE, NOTIFY) for the control point's
# and casting's tests.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/FakeUPnPDevice.h" "${CMAKE_CURRENT_LIST_DIR}/FakeUPnPDevice.cpp")
qv_test_paths(qv_test_support QV_UPNP_FIXTURES "${CMAKE_CURRENT_LIST_DIR}/upnp")
