# The page's tests: its keyboard as a pure unit (tests/web_keys_tests.cpp, built natively), and
# the page itself in Debian's Chromium and Firefox ESR, driven by puppeteer-core, and WebKitGTK,
# driven over WebDriver (tests/e2e/browser/, with the drivers in browser/).

# --- the page's keyboard, for its unit tests: host/web/web_keys.cpp on the physical keyboard of
# host/common/
add_library(quelfar_web_keys STATIC ${PROJECT_SOURCE_DIR}/host/web/web_keys.cpp)
target_link_libraries(quelfar_web_keys PUBLIC quelfar_host)
if(TARGET web_keys_tests)
  target_link_libraries(web_keys_tests PRIVATE quelfar_web_keys)
endif()

# --- the page in the browsers: one CTest test per group of tests/e2e/browser/page_tests.mjs and
# engine, after a set-up that builds the page (web/build_page.sh, as `make web` does). Each
# fails, naming what to install, when emscripten, Node.js, the browser or puppeteer-core (npm ci)
# is missing.
set(browser_page_dir ${PROJECT_SOURCE_DIR}/build-web)
if(TARGET quelfar-snapshot)
  set(browser_snapshot $<TARGET_FILE:quelfar-snapshot>)
  set(browser_icons $<TARGET_FILE:quelfar-icons>)
else()
  set(browser_snapshot ${PROJECT_BINARY_DIR}/quelfar-snapshot)
  set(browser_icons ${PROJECT_BINARY_DIR}/quelfar-icons)
endif()
find_program(QUELFAR_NODE NAMES node nodejs)
add_test(NAME browser.page_built COMMAND sh ${PROJECT_SOURCE_DIR}/web/build_page.sh ${browser_page_dir})
set_tests_properties(browser.page_built PROPERTIES FIXTURES_SETUP quelfar_page TIMEOUT 900)
# Each group in each engine (browser/browser.mjs): Chromium's tests are browser.GROUP, the
# others' browser.ENGINE.GROUP. Each browser writes only into a folder of its own under
# build/browser-home (QUELFAR_BROWSER_HOME), removed when it ends.
#
# What they take from the machine, measured (user + system time over wall time, each engine's
# ten groups one at a time on a machine at load 5-9): Chromium 1.24 processors, its browser,
# renderer, GPU and network processes running side by side; Firefox 1.0; WebKitGTK, with its Xvfb
# and driver, 0.78. They share nothing that needs a lock: each WebKit test has an Xvfb of its own
# on a display Xvfb chose (-displayfd) and a driver on a free port, and a start that loses a port
# to another process is tried again (browser/webdriver.mjs). Under stress-ng --cpu 15 at -j 15 the
# 30 tests took 16-17 s with no PROCESSORS, 22-25 s with 2 each, 30-37 s with 3 each, and 39-40 s
# with WebKit's tests under one lock, and passed in each.
foreach(engine chromium firefox webkit)
  if(engine STREQUAL "chromium")
    set(prefix browser)
    set(processors 2)
  else()
    set(prefix browser.${engine})
    set(processors 1)
  endif()
  foreach(group origins csp icons pixels text keys tap resize fullscreen state phone fullscreen_esc)
    if(QUELFAR_NODE)
      add_test(NAME ${prefix}.${group}
               COMMAND ${QUELFAR_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/browser/page_tests.mjs)
    else()
      add_test(NAME ${prefix}.${group}
               COMMAND sh -c "echo 'Node.js is missing, which runs the browser tests: apt-get install nodejs npm' >&2; exit 1")
    endif()
    set_tests_properties(${prefix}.${group} PROPERTIES
      FIXTURES_REQUIRED quelfar_page
      ENVIRONMENT "QUELFAR_BROWSER_ENGINE=${engine};QUELFAR_BROWSER_GROUP=${group};QUELFAR_PAGE=${browser_page_dir}/quelfar.html;QUELFAR_SNAPSHOT=${browser_snapshot};QUELFAR_ICONS=${browser_icons};QUELFAR_ARTIFACTS=${PROJECT_BINARY_DIR}/screen-diffs/${engine};QUELFAR_BROWSER_HOME=${PROJECT_BINARY_DIR}/browser-home"
      TIMEOUT 300
      PROCESSORS ${processors})
  endforeach()
endforeach()
