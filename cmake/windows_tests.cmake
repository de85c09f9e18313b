# The Windows program's tests in the native build: the Windows scan-code table as a unit, and,
# when QUELFAR_WINDOWS_DIR names a Windows cross build (make windows-test sets it), the window of
# its quelfar.exe end to end under wine in Xvfb (tests/windows/).
add_executable(windows_scan_codes_tests ${PROJECT_SOURCE_DIR}/tests/windows/windows_scan_codes_tests.cpp
  ${PROJECT_SOURCE_DIR}/host/windows/windows_scan_codes.cpp)
target_link_libraries(windows_scan_codes_tests PRIVATE quelfar_test_support GTest::gtest_main)
gtest_discover_tests(windows_scan_codes_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

set(QUELFAR_WINDOWS_DIR "" CACHE PATH "A Windows cross build whose quelfar.exe the end-to-end tests run under wine")
if(QUELFAR_WINDOWS_DIR)
  add_executable(windows_window_e2e_tests ${PROJECT_SOURCE_DIR}/tests/windows/windows_window_e2e_tests.cpp)
  target_link_libraries(windows_window_e2e_tests PRIVATE quelfar_test_support GTest::gtest_main)
  target_compile_definitions(windows_window_e2e_tests PRIVATE QUELFAR_WINDOWS_DIR="${QUELFAR_WINDOWS_DIR}")
  # One CTest test per case. They share one wine prefix (build/windows-wine), each with a
  # wineserver of its own on an Xvfb of its own, and so take the prefix in turn; the first makes
  # the prefix.
  gtest_discover_tests(windows_window_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 RESOURCE_LOCK ${PROJECT_BINARY_DIR}/windows-wine)
endif()

if(QUELFAR_WINDOWS_DIR)
  # The console host: quelfar.com under wine without an X display, in tmux, against the terminal
  # host's rows; a wine prefix of its own, so that it runs beside the window's tests.
  add_test(NAME windows_console_e2e COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows/windows_console_tests.sh
    ${QUELFAR_WINDOWS_DIR} ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/windows-console-wine)
  set_tests_properties(windows_console_e2e PROPERTIES TIMEOUT 300
    RESOURCE_LOCK ${PROJECT_BINARY_DIR}/windows-console-wine)
endif()
