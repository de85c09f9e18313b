# Every test of this build runs with HOME, the XDG folders and TMPDIR in build/test-home/
# (cmake/test_home_env.cmake.in, which CTest reads before it runs a test). Included where a
# build turns its tests on.
set(quelfar_test_home ${PROJECT_BINARY_DIR}/test-home)
configure_file(${PROJECT_SOURCE_DIR}/cmake/test_home_env.cmake.in ${PROJECT_BINARY_DIR}/test_home_env.cmake @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_BINARY_DIR}/test_home_env.cmake)
