# The GStreamer engine's per-frame costs: drawing its layer and the sharpen pass
# (Google Benchmark). Its race against gst-launch is bench/playback-gst-vs-gst-launch.sh.
add_executable(gst_layer_bench "${CMAKE_CURRENT_LIST_DIR}/gst_layer_bench.cpp")
target_link_libraries(gst_layer_bench PRIVATE playback subtitles benchmark::benchmark Qt6::Gui)
set_target_properties(gst_layer_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
