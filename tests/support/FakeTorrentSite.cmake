# A fake torrent web site for the torrent search tests and the tksearch program's checks.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/FakeTorrentSite.h" "${CMAKE_CURRENT_LIST_DIR}/FakeTorrentSite.cpp")
