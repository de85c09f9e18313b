# The page's tests: its keyboard as a pure unit (tests/web_keys_tests.cpp, built natively), and
# the page itself in Debian's Chromium, driven by puppeteer-core (tests/browser/).

# --- the page's keyboard, for its unit tests: host/web_keys.cpp on the window's key table
set(web_keys_sources ${PROJECT_SOURCE_DIR}/host/web_keys.cpp)
if(NOT TARGET quelfar_window)
  # Without SDL2 the window is not built, but its key table is free of SDL: the page needs it.
  list(APPEND web_keys_sources ${PROJECT_SOURCE_DIR}/host/window_keys.cpp)
endif()
add_library(quelfar_web_keys STATIC ${web_keys_sources})
target_link_libraries(quelfar_web_keys PUBLIC quelfar_host)
if(TARGET web_keys_tests)
  target_link_libraries(web_keys_tests PRIVATE quelfar_web_keys)
endif()
