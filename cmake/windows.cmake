# The program for 64-bit Windows, cross-built with Debian's mingw-w64 (cmake/mingw-w64-x86_64.cmake;
# `make windows`), and its tests, run through wine.
#
# Two programs from the same sources: quelfar.exe, a GUI program, which Explorer, a shortcut or
# the Start menu starts without a console window; and its console twin quelfar.com, which cmd
# and PowerShell find first when `quelfar` is typed, so that the shell waits for it and gets its
# exit status. Both choose the same host: the window where the desktop shows windows.
#
# Each is static (the C++ and GCC run-time libraries linked in) and needs only DLLs that every
# Windows has: kernel32, user32, gdi32 and msvcrt.
enable_language(RC)

set(windows_dir ${PROJECT_SOURCE_DIR}/packaging/windows)
set(windows_out ${PROJECT_BINARY_DIR}/windows)
add_link_options(-static -static-libgcc -static-libstdc++)

quelfar_sources(platform_sources ${PROJECT_SOURCE_DIR} quelfar_platform_sources)
add_library(quelfar_platform STATIC ${platform_sources})
target_include_directories(quelfar_platform PUBLIC ${PROJECT_SOURCE_DIR})
quelfar_sources(lesson_sources ${PROJECT_SOURCE_DIR} quelfar_lesson_sources)
add_library(quelfar_lesson STATIC ${lesson_sources})
target_link_libraries(quelfar_lesson PUBLIC quelfar_platform)
quelfar_sources(host_common_sources ${PROJECT_SOURCE_DIR} quelfar_host_common_sources)
add_library(quelfar_host_common STATIC ${host_common_sources})
target_link_libraries(quelfar_host_common PUBLIC quelfar_platform)
quelfar_sources(host_windows_sources ${PROJECT_SOURCE_DIR} quelfar_host_windows_sources)
add_library(quelfar_host_windows STATIC ${host_windows_sources})
target_link_libraries(quelfar_host_windows PUBLIC quelfar_host_common user32 gdi32)
# Windows 8.1's names: the oldest Windows the program runs on (its manifest's supportedOS), so that
# a function of a later Windows cannot be called by name, which would keep the program from
# loading on 8.1. The window host looks those it can use up at run time.
target_compile_definitions(quelfar_host_windows PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _WIN32_WINNT=0x0603
  WINVER=0x0603)

# --- the resources: version, icon, manifest. The icon is made from the lesson's own screen by
# the native build's quelfar-icons (QUELFAR_ICONS_DIR: its icons/ folder, which `make windows`
# draws first), each size a PNG image in one icon file.
set(QUELFAR_ICONS_DIR "" CACHE PATH "The native build's icons/ folder, drawn by quelfar-icons")
if(NOT QUELFAR_ICONS_DIR)
  message(FATAL_ERROR "quelfar: the Windows build needs the lesson's icons: build the native "
    "quelfar_icons target and configure with -DQUELFAR_ICONS_DIR=<native build>/icons (make windows does both)")
endif()
set(icon_pngs "")
foreach(size 16 32 48 64 128 256)
  list(APPEND icon_pngs ${QUELFAR_ICONS_DIR}/${size}x${size}/apps/io.github.quelfar.quelfar.png)
endforeach()
add_custom_command(OUTPUT ${windows_out}/quelfar.ico
  COMMAND sh ${windows_dir}/make_ico.sh ${windows_out}/quelfar.ico ${icon_pngs}
  DEPENDS ${windows_dir}/make_ico.sh ${icon_pngs}
  COMMENT "The icon file from the lesson's icons" VERBATIM)
set(QUELFAR_ICON_FILE ${windows_out}/quelfar.ico)
set(QUELFAR_MANIFEST_FILE ${windows_dir}/quelfar.manifest)
configure_file(${windows_dir}/quelfar.rc.in ${windows_out}/quelfar.rc @ONLY)
set_source_files_properties(${windows_out}/quelfar.rc PROPERTIES
  OBJECT_DEPENDS "${windows_out}/quelfar.ico;${windows_dir}/quelfar.manifest")

add_executable(quelfar WIN32 ${PROJECT_SOURCE_DIR}/lesson/main.cpp ${windows_out}/quelfar.rc)
add_executable(quelfar_console ${PROJECT_SOURCE_DIR}/lesson/main.cpp ${windows_out}/quelfar.rc)
set_target_properties(quelfar_console PROPERTIES OUTPUT_NAME quelfar SUFFIX .com)
foreach(program quelfar quelfar_console)
  target_link_libraries(${program} PRIVATE quelfar_lesson quelfar_host_windows)
endforeach()

# --- tests/: the platform's and host/common's unit tests and the Windows keyboard's, cross-built
# and run through wine (tests/windows/wine_run.sh, in a prefix under the build), one CTest test per
# program. A wineserver that stays runs through them, started first and ended last; they take the
# prefix in turn.
if(QUELFAR_TESTS)
  enable_testing()
  # HOME, the XDG folders and TMPDIR of every test in the build, as in the native build.
  include(${PROJECT_SOURCE_DIR}/cmake/test_home.cmake)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "quelfar: the Windows tests build GoogleTest from its sources: apt-get install googletest")
  endif()
  # GoogleTest's own sources, built with this project's warnings off.
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(wine_prefix ${PROJECT_BINARY_DIR}/wine)
  set(wine_run ${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh;${wine_run};${wine_prefix})
  add_library(quelfar_windows_test_support STATIC ${PROJECT_SOURCE_DIR}/host/headless/headless_host.cpp)
  target_link_libraries(quelfar_windows_test_support PUBLIC quelfar_lesson quelfar_host_common gtest gtest_main)
  # A program that crashes on the console host's screen, for the console's end-to-end tests
  # (tests/windows/windows_console_tests.sh): only in a build with the tests.
  add_executable(windows_console_crash ${PROJECT_SOURCE_DIR}/tests/windows/windows_console_crash.cpp)
  target_link_libraries(windows_console_crash PRIVATE quelfar_lesson quelfar_host_windows)
  # The window's displays changing, sent by a test (tests/windows/windows_window_e2e_tests.cpp).
  add_executable(windows_send_display_message ${PROJECT_SOURCE_DIR}/tests/windows/windows_send_display_message.cpp)
  target_link_libraries(windows_send_display_message PRIVATE user32)
  target_compile_definitions(windows_send_display_message PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE
    _WIN32_WINNT=0x0A00)
  # The size of wine's primary monitor, which the window's tests check against their X screen.
  add_executable(windows_monitor_size ${PROJECT_SOURCE_DIR}/tests/windows/windows_monitor_size.cpp)
  target_link_libraries(windows_monitor_size PRIVATE user32)
  target_compile_definitions(windows_monitor_size PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _WIN32_WINNT=0x0A00)
  add_test(NAME windows_wine_start COMMAND sh ${wine_run} ${wine_prefix} --start)
  add_test(NAME windows_wine_stop COMMAND sh ${wine_run} ${wine_prefix} --stop)
  # Every test of the prefix takes it in turn (RESOURCE_LOCK): the package's test compares the
  # prefix's files and registry before and after, which another program's run could change.
  set_tests_properties(windows_wine_start PROPERTIES FIXTURES_SETUP windows_wine RESOURCE_LOCK ${wine_prefix})
  set_tests_properties(windows_wine_stop PROPERTIES FIXTURES_CLEANUP windows_wine RESOURCE_LOCK ${wine_prefix})
  set(windows_unit_tests fill graph keyboard lines program screen_mode strings world font screen_layout
    terminal_charset terminal_keys pc_keys utf8)
  set(test_sources ${PROJECT_SOURCE_DIR}/tests/windows/windows_scan_codes_tests.cpp)
  foreach(name ${windows_unit_tests})
    list(APPEND test_sources ${PROJECT_SOURCE_DIR}/tests/${name}_tests.cpp)
  endforeach()
  foreach(test_source ${test_sources})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source})
    target_include_directories(${test_name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${test_name} PRIVATE quelfar_windows_test_support quelfar_host_windows)
    add_test(NAME ${test_name} COMMAND ${test_name})
    set_tests_properties(${test_name} PROPERTIES FIXTURES_REQUIRED windows_wine RESOURCE_LOCK ${wine_prefix}
      TIMEOUT 120)
  endforeach()
endif()

# --- the packages (make windows-package): build-windows/quelfar-<version>-x64.msi, made by wixl
# from packaging/windows/quelfar.wxs.in, and a zip with the same files for people who do not
# install. Both hold the programs stripped.
#
# The installer is one product per version: its UpgradeCode is the same for every version, and its
# ProductCode is the name-based (SHA-1) UUID of the version in the UpgradeCode's namespace, so that
# one version built twice is one product, and another version is another product that replaces it
# (a major upgrade). Both, and every date in both packages, are the same from every build of one
# source: the stripped programs carry SOURCE_DATE_EPOCH in their headers, the files are packed
# with that time and fixed modes, the zip's times are UTC, and stamp_msi.py sets the MSI's dates
# and package code, which wixl takes from the clock and the random generator.
find_program(WIXL wixl)
find_program(ZIP zip)
find_program(PYTHON3 python3)
set(package_dir ${windows_out}/package)
set(package_name quelfar-${PROJECT_VERSION}-x64)
set(QUELFAR_UPGRADE_CODE 86fa8356-4c91-4c8b-b5c1-e13d6f9e2d2f)
string(UUID QUELFAR_PRODUCT_CODE NAMESPACE ${QUELFAR_UPGRADE_CODE} NAME ${PROJECT_VERSION} TYPE SHA1 UPPER)
configure_file(${windows_dir}/quelfar.wxs.in ${windows_out}/quelfar.wxs @ONLY)
set(package_files ${package_dir}/quelfar.exe ${package_dir}/quelfar.com ${package_dir}/README.md
  ${package_dir}/LICENSE.txt)
# The files carry SOURCE_DATE_EPOCH as their time, older than what they are made from: what follows
# them depends on package.stamp, made with them at the time of the build.
set(package_stamp ${windows_out}/package.stamp)
add_custom_command(OUTPUT ${package_stamp}
  BYPRODUCTS ${package_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUELFAR_SOURCE_DATE_EPOCH}
    ${CMAKE_STRIP} -o ${package_dir}/quelfar.exe $<TARGET_FILE:quelfar>
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUELFAR_SOURCE_DATE_EPOCH}
    ${CMAKE_STRIP} -o ${package_dir}/quelfar.com $<TARGET_FILE:quelfar_console>
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${package_dir}/README.md
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${package_dir}/LICENSE.txt
  COMMAND chmod 0644 ${package_files}
  COMMAND touch -d @${QUELFAR_SOURCE_DATE_EPOCH} ${package_files}
  COMMAND ${CMAKE_COMMAND} -E touch ${package_stamp}
  DEPENDS quelfar quelfar_console ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "The programs stripped, with README and LICENSE" VERBATIM)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${package_name}.msi
  COMMAND ${WIXL} -a x64 -D Version=${PROJECT_VERSION} -D ProductCode=${QUELFAR_PRODUCT_CODE}
    -o ${PROJECT_BINARY_DIR}/${package_name}.msi ${windows_out}/quelfar.wxs
  COMMAND ${PYTHON3} ${windows_dir}/stamp_msi.py ${PROJECT_BINARY_DIR}/${package_name}.msi
    ${QUELFAR_SOURCE_DATE_EPOCH} ${QUELFAR_UPGRADE_CODE}
  WORKING_DIRECTORY ${windows_out}
  DEPENDS ${windows_out}/quelfar.wxs ${windows_dir}/stamp_msi.py ${windows_out}/quelfar.ico ${package_stamp}
  COMMENT "The installer, with wixl" VERBATIM)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${package_name}.zip
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PROJECT_BINARY_DIR}/${package_name}.zip
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -q -j -X ${PROJECT_BINARY_DIR}/${package_name}.zip quelfar.exe
    quelfar.com README.md LICENSE.txt
  WORKING_DIRECTORY ${package_dir}
  DEPENDS ${package_stamp}
  COMMENT "The zip" VERBATIM)
add_custom_target(windows_package DEPENDS ${PROJECT_BINARY_DIR}/${package_name}.msi ${PROJECT_BINARY_DIR}/${package_name}.zip)
if(QUELFAR_TESTS)
  # Installed with msiexec under wine, started, and removed again.
  add_test(NAME windows_package COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows/windows_package_tests.sh
    ${PROJECT_BINARY_DIR}/${package_name}.msi ${PROJECT_BINARY_DIR}/${package_name}.zip ${wine_prefix}
    ${windows_out}/quelfar.wxs)
  set_tests_properties(windows_package PROPERTIES FIXTURES_REQUIRED windows_wine RESOURCE_LOCK ${wine_prefix}
    TIMEOUT 300)
endif()

# --- the floors that the start's figures are measured against (tools/figures/measure_windows_start.py):
# the one GDI frame as a GUI program, beside quelfar.exe, and as a console program, beside
# quelfar.com started from a terminal.
add_executable(floor_gdi_window WIN32 ${PROJECT_SOURCE_DIR}/tools/figures/floor/gdi_window.cpp)
add_executable(floor_gdi_window_console ${PROJECT_SOURCE_DIR}/tools/figures/floor/gdi_window.cpp)
foreach(floor floor_gdi_window floor_gdi_window_console)
  target_link_libraries(${floor} PRIVATE user32 gdi32)
  target_compile_definitions(${floor} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE)
endforeach()
