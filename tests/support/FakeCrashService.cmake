# The crash-reporting service, faked on 127.0.0.1 (settings, application create and update,
# over HTTP or HTTPS with a test root that openssl makes at run time).
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/FakeCrashService.h"
  "${CMAKE_CURRENT_LIST_DIR}/FakeCrashService.cpp")
