# Playback tools: the media probe and a player over either engine (bench/playback-vs-cvlc.sh,
# bench/playback-gst-vs-gst-launch.sh).
add_executable(qvprobe "${CMAKE_CURRENT_LIST_DIR}/qvprobe.cpp")
target_link_libraries(qvprobe PRIVATE playback Qt6::Core)
set_target_properties(qvprobe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

add_executable(qvplay "${CMAKE_CURRENT_LIST_DIR}/qvplay.cpp")
target_link_libraries(qvplay PRIVATE playback platform_vlc platform_gst Qt6::Widgets)
set_target_properties(qvplay PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
