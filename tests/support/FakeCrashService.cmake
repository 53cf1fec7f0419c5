# The crash-reporting service, faked on 127.0.0.1 (settings, application create and update,
# over HTTP or HTTPS with a test root that openssl makes at run time).
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/FakeCrashService.h"
  "${CMAKE_CURRENT_LIST_DIR}/FakeCrashService.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/FakeAnalyticsUploads.h"
  "${CMAKE_CURRENT_LIST_DIR}/FakeAnalyticsUploads.cpp")
find_package(ZLIB REQUIRED)
target_link_libraries(qv_test_support PUBLIC ZLIB::ZLIB)

# The same fake as a program, for scripts that run the application against it.
add_executable(fake-crash-service
  "${CMAKE_CURRENT_LIST_DIR}/fake_crash_service.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/FakeCrashService.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/FakeAnalyticsUploads.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/ScriptedHttpServer.cpp")
target_include_directories(fake-crash-service PRIVATE "${QV_SOURCE_ROOT}")
target_link_libraries(fake-crash-service PRIVATE Qt6::Network ZLIB::ZLIB)
