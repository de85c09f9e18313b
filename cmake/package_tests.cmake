# The Debian package judged by Debian's tools, and the dependency checker of the Makefile
# (tests/e2e/package/). Included from the tests' section of CMakeLists.txt.

# The dependency checker against stand-ins for dpkg-query, apt-get and sudo, under dash: the
# Makefile runs it with sh, which on Debian is dash.
find_program(QUELFAR_DASH dash)
if(NOT QUELFAR_DASH)
  set(QUELFAR_DASH sh)
endif()
add_test(NAME check_deps
  COMMAND ${QUELFAR_DASH} ${PROJECT_SOURCE_DIR}/tests/e2e/package/check_deps_tests.sh ${PROJECT_SOURCE_DIR}
    ${PROJECT_BINARY_DIR}/package-tests/check_deps)

# `make` and `make run` configure the program alone; the libraries of the tests must not be
# needed for that.
add_test(NAME program_alone
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/e2e/package/program_alone_tests.sh ${PROJECT_SOURCE_DIR}
    ${PROJECT_BINARY_DIR}/package-tests/program_alone)
set_tests_properties(program_alone PROPERTIES TIMEOUT 120)

# The package of the sanitizer and fuzzing builds would hold an instrumented program: those
# builds leave it out.
if(QUELFAR_SANITIZE OR QUELFAR_FUZZ)
  return()
endif()

# The program's hardening (cmake/hardening.cmake, cmake/packaging.cmake), read from the ELF file:
# the one built here, and the one in the package (package_hardening, below).
add_test(NAME program_hardening
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/e2e/package/hardening_tests.sh $<TARGET_FILE:quelfar>
    ${PROJECT_BINARY_DIR}/package-tests/program_hardening)

# The same source gives the same bytes: the package, the program and the page, built twice with
# the source and build trees elsewhere, another umask, time zone, locale and user.
add_test(NAME reproducible
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/e2e/package/reproducible_tests.sh ${PROJECT_SOURCE_DIR}
    ${PROJECT_BINARY_DIR}/package-tests/reproducible)
set_tests_properties(reproducible PROPERTIES TIMEOUT 600)

# The package is built once, by cpack into package-tests/ (so that the build directory's own
# package is left alone), and judged by the tests that follow.
set(package_test_dir ${PROJECT_BINARY_DIR}/package-tests)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE package_arch
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(package_deb ${package_test_dir}/quelfar_${PROJECT_VERSION}_${package_arch}.deb)
# (under umask 022, as `make package` builds it: the umask is the archives' file modes)
add_test(NAME package_build
  COMMAND sh -c "umask 022 && exec \"$0\" --config \"$1\" -B \"$2\"" ${CMAKE_CPACK_COMMAND}
    ${PROJECT_BINARY_DIR}/CPackConfig.cmake ${package_test_dir}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
set_tests_properties(package_build PROPERTIES FIXTURES_SETUP quelfar_package TIMEOUT 120)

set(package_checks lintian desktop-entry metainfo man-page contents same-as-install install)
foreach(check IN LISTS package_checks)
  set(check_args "")
  if(check STREQUAL "contents")
    set(check_args ${PROJECT_VERSION})
  elseif(check STREQUAL "same-as-install")
    set(check_args ${PROJECT_BINARY_DIR})
  endif()
  string(REPLACE "-" "_" test_name "package_${check}")
  add_test(NAME ${test_name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/package/package_checks.sh ${check} ${package_deb}
      ${package_test_dir}/${check} ${check_args})
  set_tests_properties(${test_name} PROPERTIES FIXTURES_REQUIRED quelfar_package TIMEOUT 120)
endforeach()
add_test(NAME package_hardening
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/e2e/package/hardening_tests.sh ${package_deb}
    ${package_test_dir}/hardening)
set_tests_properties(package_hardening PROPERTIES FIXTURES_REQUIRED quelfar_package)
# The real dpkg -i of a CI run changes the machine's package database: one at a time.
set_tests_properties(package_install PROPERTIES RUN_SERIAL ON)
