# Players for the players controller's tests and qvopen: a recording player, a headless
# player over the real VLC engine, and a scripted remote device.
add_library(qv_test_players STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RecordingPlayer.h ${CMAKE_CURRENT_LIST_DIR}/RecordingPlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedPlayerDevice.h ${CMAKE_CURRENT_LIST_DIR}/ScriptedPlayerDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HeadlessPlayer.h ${CMAKE_CURRENT_LIST_DIR}/HeadlessPlayer.cpp)
target_include_directories(qv_test_players PUBLIC "${QV_SOURCE_ROOT}")
target_link_libraries(qv_test_players PUBLIC playback platform_dispatch)
