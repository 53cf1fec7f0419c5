# Handing a test over to a run inside private network namespaces with UPnP peers.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/UPnPNamespace.h" "${CMAKE_CURRENT_LIST_DIR}/UPnPNamespace.cpp")
set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/UPnPNamespace.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
  QV_UPNP_NAMESPACE_SCRIPT="@source/tests/Netvane/upnp-namespace.sh")

# qv_lock_upnp_peer_tests(TARGET)
# The tests of TARGET that start real UPnP peers (suites named "...Peers..." and
# NetvaneNamespace) take turns: the renderer plays in real time, and a dozen of them beside one
# another on a loaded machine starve each other's renderers far past any bound a person would
# wait. The other tests of TARGET run beside them as before. Run by ctest once the tests of
# TARGET are listed.
function(qv_lock_upnp_peer_tests TARGET)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_upnp_peers_lock.cmake")
  file(WRITE "${script}" [=[
file(GLOB qv_lists "@DIR@/@TARGET@*_tests.cmake")
foreach(qv_list IN LISTS qv_lists)
  file(READ "${qv_list}" qv_content)
  # The names stand in bracket arguments, which a CMake list would not split (and may hold
  # quotes): a mark of their own instead.
  string(REGEX REPLACE "\\[=\\[|\\]=\\]" "@@" qv_content "${qv_content}")
  string(REGEX MATCHALL "add_test\\(@@[^@]+@@" qv_adds "${qv_content}")
  foreach(qv_add IN LISTS qv_adds)
    string(REGEX REPLACE "^add_test\\(@@(.+)@@$" "\\1" qv_name "${qv_add}")
    if(qv_name MATCHES "Peers|^NetvaneNamespace\\.")
      set_tests_properties("${qv_name}" PROPERTIES RESOURCE_LOCK upnp_peers)
    endif()
  endforeach()
endforeach()
]=])
  file(READ "${script}" body)
  string(REPLACE "@TARGET@" "${TARGET}" body "${body}")
  string(REPLACE "@DIR@" "${CMAKE_CURRENT_BINARY_DIR}" body "${body}")
  file(WRITE "${script}" "${body}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
