# The player window's benchmarks: the caption layer's tick and draw against the 10 ms
# tick; bench/player-cpu.sh races `quenvo FILE` against cvlc under Xvfb.
add_executable(caption_layer_bench "${CMAKE_CURRENT_LIST_DIR}/caption_layer_bench.cpp")
target_link_libraries(caption_layer_bench PRIVATE subtitles benchmark::benchmark Qt6::Gui)
set_target_properties(caption_layer_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
