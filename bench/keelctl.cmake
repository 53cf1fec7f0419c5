# The crash-reporting kit from the command line (keelctl): start as the application does,
# read an executable's identity, make one request through the kit's network client.
add_executable(keelctl "${CMAKE_CURRENT_LIST_DIR}/keelctl.cpp" "${QV_SOURCE_ROOT}/app/resources/quenvo.qrc")
set_target_properties(keelctl PROPERTIES AUTORCC ON RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
target_link_libraries(keelctl PRIVATE crashsdk_static Qt6::Gui)
target_link_options(keelctl PRIVATE -Wl,--build-id=sha1)
# Beside it, the application's bundle information, so that it starts with the same keys.
add_custom_command(TARGET keelctl POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${QV_SOURCE_ROOT}/app/Info.json" "${CMAKE_CURRENT_BINARY_DIR}/Info.json")
