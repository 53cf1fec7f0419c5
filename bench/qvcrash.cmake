# qvcrash: starts the crash capture and crashes on purpose, one way per KIND, with worker
# threads parked deep in their stacks (bench/crash-handler.sh, tests/crashsdk/qvcrash_test.py).
# No sibling calls, so that every crash is D frames deep; frame pointers in main, none in
# the crashing and parking chains (Crasher.cpp), which the unwinder walks by their CFI.
find_library(QV_LIBUNWIND unwind)
add_executable(qvcrash qvcrash/main.cpp qvcrash/Crasher.h qvcrash/Crasher.cpp qvcrash/Oracle.h qvcrash/Oracle.cpp)
set_target_properties(qvcrash PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" ENABLE_EXPORTS ON)
target_compile_options(qvcrash PRIVATE -fno-omit-frame-pointer -fno-optimize-sibling-calls -UNDEBUG)
# The crashes are undefined behaviour on purpose: no undefined-behaviour checks in their file.
set_source_files_properties(qvcrash/Crasher.cpp PROPERTIES COMPILE_OPTIONS "-fomit-frame-pointer;-fno-sanitize=undefined")
target_link_libraries(qvcrash PRIVATE crashsdk_static Qt6::Core ${QV_LIBUNWIND})
target_link_options(qvcrash PRIVATE -Wl,--build-id=sha1)

# The preloaded check that nothing allocates or locks on the crashing thread.
add_library(qvcrash_noalloc SHARED qvcrash/NoAllocShim.cpp)
set_target_properties(qvcrash_noalloc PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
target_link_libraries(qvcrash_noalloc PRIVATE ${CMAKE_DL_LIBS})

# A small library for --load (its build-id is what the load line must carry).
add_library(qvcrash_probe SHARED qvcrash/Probe.cpp)
set_target_properties(qvcrash_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
target_link_options(qvcrash_probe PRIVATE -Wl,--build-id=sha1)

# Two builds of one small library without a build-id, alike in layout (their program
# headers equal): one replaces the other at the same address (--swap-after).
foreach(twin 1 2)
  add_library(qvcrash_twin_${twin} SHARED qvcrash/Twin.cpp)
  target_compile_definitions(qvcrash_twin_${twin} PRIVATE QVCRASH_TWIN=${twin})
  set_target_properties(qvcrash_twin_${twin} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  target_link_options(qvcrash_twin_${twin} PRIVATE -Wl,--build-id=none)
endforeach()
