# qvlibs lists, browses, resolves and plays the registry's libraries (Twitch, live
# TV) from the command line; bench/live-open.sh times it against ffmpeg on the fakes.
add_executable(qvlibs qvlibs.h qvlibs.cpp qvlibs_play.cpp
  "${QV_SOURCE_ROOT}/tests/support/HeadlessPlayer.h" "${QV_SOURCE_ROOT}/tests/support/HeadlessPlayer.cpp")
target_include_directories(qvlibs PRIVATE "${QV_SOURCE_ROOT}")
target_link_libraries(qvlibs PRIVATE libraries playback platform_vlc Qt6::Widgets)
set_target_properties(qvlibs PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
