# Handing a test over to a run inside private network namespaces with UPnP peers.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/UPnPNamespace.h" "${CMAKE_CURRENT_LIST_DIR}/UPnPNamespace.cpp")
set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/UPnPNamespace.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
  QV_UPNP_NAMESPACE_SCRIPT="@source/tests/Netvane/upnp-namespace.sh")
