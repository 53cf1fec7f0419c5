# The shell's navigation, dialogs, sheet, tables and popovers on their own: the widgets
# library without the application.
qv_add_test(shell_controls_tests
  SOURCES
    WidgetsTestSupport.h
    QVDialogTest.cpp
    QVLanguagesWindowControllerTest.cpp
    QVTableAndPopoverTest.cpp
  LINKS app_widgets Qt6::Test)
