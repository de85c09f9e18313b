# The page's tests: its keyboard as a pure unit (tests/web_keys_tests.cpp, built natively), and
# the page itself in Debian's Chromium, driven by puppeteer-core (tests/e2e/browser/).

# --- the page's keyboard, for its unit tests: host/web/web_keys.cpp on the physical keyboard of
# host/common/
add_library(quelfar_web_keys STATIC ${PROJECT_SOURCE_DIR}/host/web/web_keys.cpp)
target_link_libraries(quelfar_web_keys PUBLIC quelfar_host)
if(TARGET web_keys_tests)
  target_link_libraries(web_keys_tests PRIVATE quelfar_web_keys)
endif()

# --- the page in Chromium: one CTest test per group of tests/e2e/browser/page_tests.mjs, after a
# set-up that builds the page (web/build_page.sh, as `make web` does). Each fails, naming what
# to install, when emscripten, Node.js, Chromium or puppeteer-core (npm ci) is missing.
set(browser_page_dir ${PROJECT_SOURCE_DIR}/build-web)
if(TARGET quelfar-snapshot)
  set(browser_snapshot $<TARGET_FILE:quelfar-snapshot>)
else()
  set(browser_snapshot ${PROJECT_BINARY_DIR}/quelfar-snapshot)
endif()
find_program(QUELFAR_NODE NAMES node nodejs)
add_test(NAME browser.page_built COMMAND sh ${PROJECT_SOURCE_DIR}/web/build_page.sh ${browser_page_dir})
set_tests_properties(browser.page_built PROPERTIES FIXTURES_SETUP quelfar_page TIMEOUT 900)
foreach(group origins csp pixels text keys tap resize fullscreen state)
  if(QUELFAR_NODE)
    add_test(NAME browser.${group}
             COMMAND ${QUELFAR_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/browser/page_tests.mjs)
  else()
    add_test(NAME browser.${group}
             COMMAND sh -c "echo 'Node.js is missing, which runs the browser tests: apt-get install nodejs npm' >&2; exit 1")
  endif()
  set_tests_properties(browser.${group} PROPERTIES
    FIXTURES_REQUIRED quelfar_page
    ENVIRONMENT "QUELFAR_BROWSER_GROUP=${group};QUELFAR_PAGE=${browser_page_dir}/quelfar.html;QUELFAR_SNAPSHOT=${browser_snapshot};QUELFAR_ARTIFACTS=${PROJECT_BINARY_DIR}/screen-diffs"
    TIMEOUT 300)
endforeach()
