# qvopen drives the players controller with a headless player over the VLC engine;
# open-to-play races it against bare libvlc (bench/open-to-play).
add_executable(qvopen "${CMAKE_CURRENT_LIST_DIR}/qvopen.cpp"
  "${QV_SOURCE_ROOT}/tests/support/HeadlessPlayer.h" "${QV_SOURCE_ROOT}/tests/support/HeadlessPlayer.cpp")
target_include_directories(qvopen PRIVATE "${QV_SOURCE_ROOT}")
target_link_libraries(qvopen PRIVATE playback libraries torrents platform_vlc Qt6::Widgets)
set_target_properties(qvopen PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

find_package(PkgConfig REQUIRED)
pkg_check_modules(QV_BENCH_LIBVLC REQUIRED IMPORTED_TARGET libvlc)
add_executable(vlcopen "${CMAKE_CURRENT_LIST_DIR}/vlcopen.cpp")
target_link_libraries(vlcopen PRIVATE PkgConfig::QV_BENCH_LIBVLC)
set_target_properties(vlcopen PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
