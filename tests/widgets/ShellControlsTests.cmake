# The shell's navigation, dialogs, sheet, tables and popovers on their own: the widgets
# library without the application.
qv_add_test(shell_controls_tests
  SOURCES
    QVDialogTest.cpp
    QVLanguagesWindowControllerTest.cpp
    QVTableAndPopoverTest.cpp
    QVNavigationControllerTest.cpp
  LINKS widgets Qt6::Test)

# The real `qvwidgets gallery` on a private X server, driven with xdotool.
add_executable(shell_controls_x11_tests QVWidgetsGalleryX11Test.cpp)
target_link_libraries(shell_controls_x11_tests PRIVATE qv_test_support X11::X11 Qt6::Gui)
add_dependencies(shell_controls_x11_tests qvwidgets)
qv_test_paths(shell_controls_x11_tests QV_QVWIDGETS_EXECUTABLE "$<TARGET_FILE:qvwidgets>")
gtest_discover_tests(shell_controls_x11_tests
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 180
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
