# qvtorrent: resolves a torrent or magnet URL through the companion program (bench/qvtorrent.cpp).
add_executable(qvtorrent qvtorrent.cpp)
target_link_libraries(qvtorrent PRIVATE torrents Qt6::Core)
set_target_properties(qvtorrent PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
