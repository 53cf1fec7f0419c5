# The crash kit's unwinder and symbolication from the command line: qvcfi runs a file's
# call-frame records through the interpreter.
add_executable(qvcfi qvcfi.cpp qvcfi.h qvcfi_elf.cpp qvcfi_macho.cpp)
set_target_properties(qvcfi PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
target_link_libraries(qvcfi PRIVATE crashsdk_static Qt6::Core)

# qvsymbolicate names a crash record's frames as the kit does on the next launch.
add_executable(qvsymbolicate qvsymbolicate.cpp)
set_target_properties(qvsymbolicate PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
target_link_libraries(qvsymbolicate PRIVATE crashsdk_static Qt6::Core)

# unwind_bench: the kit's walk beside libunwind's and backtrace(3) on a stack without
# frame pointers.
add_executable(unwind_bench unwind_bench.cpp unwind_bench.h unwind_bench_chain.cpp)
target_link_libraries(unwind_bench PRIVATE crashsdk_static Qt6::Core benchmark::benchmark ${QV_LIBUNWIND})
set_source_files_properties(unwind_bench_chain.cpp PROPERTIES
  COMPILE_OPTIONS "-fomit-frame-pointer;-fno-optimize-sibling-calls")
