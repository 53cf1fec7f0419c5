# Fakes of the live services (Twitch, a live-TV service) with a live HLS stream that
# ffmpeg makes at test time, and the writer of the bundle information a test hands a
# child program.
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/LiveHLSStream.h" "${CMAKE_CURRENT_LIST_DIR}/LiveHLSStream.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/ScriptedFailures.h" "${CMAKE_CURRENT_LIST_DIR}/ScriptedFailures.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/FakeTwitch.h" "${CMAKE_CURRENT_LIST_DIR}/FakeTwitch.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/FakeLiveTV.h" "${CMAKE_CURRENT_LIST_DIR}/FakeLiveTV.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/BundleInfoFile.h" "${CMAKE_CURRENT_LIST_DIR}/BundleInfoFile.cpp")

# live_fakes: the same fakes as a program, for qvlibs and bench/live-open.sh.
add_executable(live_fakes "${CMAKE_CURRENT_LIST_DIR}/live_fakes/main.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/ScriptedHttpServer.h" "${CMAKE_CURRENT_LIST_DIR}/ScriptedHttpServer.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/FakeProductService.h" "${CMAKE_CURRENT_LIST_DIR}/FakeProductService.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/LiveHLSStream.h" "${CMAKE_CURRENT_LIST_DIR}/LiveHLSStream.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/ScriptedFailures.h" "${CMAKE_CURRENT_LIST_DIR}/ScriptedFailures.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/FakeTwitch.h" "${CMAKE_CURRENT_LIST_DIR}/FakeTwitch.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/FakeLiveTV.h" "${CMAKE_CURRENT_LIST_DIR}/FakeLiveTV.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/BundleInfoFile.h" "${CMAKE_CURRENT_LIST_DIR}/BundleInfoFile.cpp")
target_include_directories(live_fakes PRIVATE "${QV_SOURCE_ROOT}")
target_link_libraries(live_fakes PRIVATE Qt6::Network Qt6::Gui platform_foundation OpenSSL::Crypto)
set_target_properties(live_fakes PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
