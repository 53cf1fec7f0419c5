# qvserver_fake: stands in for the companion streaming program (see qvserver_fake/FakeScript.h).
add_executable(qvserver_fake
  "${CMAKE_CURRENT_LIST_DIR}/qvserver_fake/main.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/qvserver_fake/FakeScript.h" "${CMAKE_CURRENT_LIST_DIR}/qvserver_fake/FakeScript.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/qvserver_fake/FakeWire.h" "${CMAKE_CURRENT_LIST_DIR}/qvserver_fake/FakeWire.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/qvserver_fake/FakeCommands.cpp")
target_link_libraries(qvserver_fake PRIVATE Qt6::Core Threads::Threads)
set_target_properties(qvserver_fake PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
