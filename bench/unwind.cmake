# The crash kit's unwinder and symbolication from the command line: qvcfi runs a file's
# call-frame records through the interpreter.
add_executable(qvcfi qvcfi.cpp qvcfi.h qvcfi_elf.cpp qvcfi_macho.cpp)
set_target_properties(qvcfi PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
target_link_libraries(qvcfi PRIVATE crashsdk_static Qt6::Core)
