# qvapi: the product service's client and database from the command line (accounts,
# play history, title records, identification, configuration, the request envelope,
# subscriptions, reports and the automatic downloader's switch).
add_executable(qvapi "${CMAKE_CURRENT_LIST_DIR}/qvapi.cpp")
target_link_libraries(qvapi PRIVATE catalogue torrents Qt6::Core)
set_target_properties(qvapi PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

# The play-history merge of 10,000 events: QVDatabase against the raw SQLite API.
find_package(SQLite3 REQUIRED)
add_executable(qvdb_merge_bench "${CMAKE_CURRENT_LIST_DIR}/qvdb_merge_bench.cpp")
target_link_libraries(qvdb_merge_bench PRIVATE catalogue benchmark::benchmark SQLite::SQLite3 Qt6::Core)
