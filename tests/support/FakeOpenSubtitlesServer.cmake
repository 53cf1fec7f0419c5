# The fake OpenSubtitles XML-RPC service (subtitles search tests and qvsubs).
target_sources(qv_test_support PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FakeOpenSubtitlesServer.h
  ${CMAKE_CURRENT_LIST_DIR}/FakeOpenSubtitlesServer.cpp)
