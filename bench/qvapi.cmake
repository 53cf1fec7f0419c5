# qvapi: the product service's client and database from the command line (accounts,
# play history, title records, identification, configuration, the request envelope).
add_executable(qvapi "${CMAKE_CURRENT_LIST_DIR}/qvapi.cpp")
target_link_libraries(qvapi PRIVATE catalogue Qt6::Core)
set_target_properties(qvapi PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
