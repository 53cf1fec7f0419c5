# The product's web service, faked on 127.0.0.1 (accounts, play history, title records,
# file identification and the sealed remote configuration).
find_package(OpenSSL REQUIRED)
target_sources(qv_test_support PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/FakeProductService.h"
  "${CMAKE_CURRENT_LIST_DIR}/FakeProductService.cpp")
target_link_libraries(qv_test_support PUBLIC OpenSSL::Crypto)
