# qvwidgets: the shared controls from the command line (icons, the spinner, and the
# controls shown in a window). Each subcommand is a file of bench/qvwidgets/.
file(GLOB QV_QVWIDGETS_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/qvwidgets/*.cpp"
     "${CMAKE_CURRENT_LIST_DIR}/qvwidgets/*.h")
add_executable(qvwidgets ${QV_QVWIDGETS_SOURCES})
target_link_libraries(qvwidgets PRIVATE widgets Qt6::Widgets)
set_target_properties(qvwidgets PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
