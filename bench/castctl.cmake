# Casting and network media servers from the command line (castctl).
add_executable(castctl "${CMAKE_CURRENT_LIST_DIR}/castctl.cpp" "${CMAKE_CURRENT_LIST_DIR}/castctl.h"
  "${CMAKE_CURRENT_LIST_DIR}/castctl_play.cpp")
target_link_libraries(castctl PRIVATE casting Qt6::Core)
set_target_properties(castctl PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
