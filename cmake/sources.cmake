# The source lists of the program's layers and host back-ends, by folder, for every build that
# compiles them: the program (CMakeLists.txt) and the page (web/CMakeLists.txt). Paths are
# relative to the project's root; each list names its files, so a file lands in a build only
# where its own includes allow it.

# --- platform/: the machine the lesson runs on; the lesson/ around it
set(quelfar_platform_sources
  platform/cp437.cpp
  platform/fill.cpp
  platform/font_cp437.cpp
  platform/keyboard.cpp
  platform/lines.cpp
  platform/machine.cpp
  platform/program.cpp
  platform/screen_mode.cpp
  platform/strings.cpp
  platform/text.cpp
  platform/world.cpp)
set(quelfar_lesson_sources
  lesson/run_lesson.cpp
  lesson/start_program.cpp)

# --- host/common/: what every back-end shares; no SDL, termios, Win32 or emscripten header
set(quelfar_host_common_sources
  host/common/base64.cpp
  host/common/pc_keys.cpp
  host/common/physical_keyboard.cpp
  host/common/screen_layout.cpp
  host/common/screen_text.cpp
  host/common/terminal_charset.cpp
  host/common/terminal_keys.cpp
  host/common/terminal_render.cpp
  host/common/terminal_replies.cpp
  host/common/utf8.cpp)

# --- host/posix/: the standard streams, the one signal owner, the console's one key, the
# libraries opened at run time
set(quelfar_host_posix_sources
  host/posix/streams.cpp
  host/posix/console_key.cpp
  host/posix/linux_vt.cpp
  host/posix/local_socket.cpp
  host/posix/runtime_library.cpp
  host/posix/signals.cpp
  host/posix/terminal_modes.cpp
  host/posix/terminal_reader.cpp)

# --- the back-ends, one folder each
set(quelfar_host_headless_sources host/headless/headless_host.cpp)
set(quelfar_host_streams_sources host/streams/streams_host.cpp)
set(quelfar_host_console_sources
  host/console/console_choice.cpp
  host/console/console_host.cpp
  host/console/fb_display.cpp
  host/console/kms_display.cpp
  host/console/vt_screen.cpp)
set(quelfar_host_terminal_sources
  host/terminal/kitty_image.cpp
  host/terminal/linux_console.cpp
  host/terminal/sixel_image.cpp
  host/terminal/terminal_host.cpp
  host/terminal/terminal_query.cpp)
set(quelfar_host_sdl_sources
  host/sdl/window_display.cpp
  host/sdl/window_display_probe.cpp
  host/sdl/window_host.cpp
  host/sdl/window_keys.cpp
  host/sdl/window_picture.cpp
  host/sdl/window_placement.cpp
  host/sdl/window_session_bus.cpp
  host/sdl/window_video.cpp)
set(quelfar_host_wayland_sources
  host/wayland/wayland_buffer.cpp
  host/wayland/wayland_connection.cpp
  host/wayland/wayland_host.cpp
  host/wayland/wayland_keyboard.cpp
  host/wayland/wayland_keys.cpp
  host/wayland/wayland_layout.cpp
  host/wayland/wayland_title_bar.cpp
  host/wayland/wayland_window.cpp)
set(quelfar_host_windows_sources
  host/windows/windows_choose_host.cpp
  host/windows/windows_console_host.cpp
  host/windows/windows_scan_codes.cpp
  host/windows/windows_streams.cpp
  host/windows/windows_streams_host.cpp
  host/windows/windows_window_host.cpp)
set(quelfar_host_web_sources
  host/web/web_choose_host.cpp
  host/web/web_host.cpp
  host/web/web_keys.cpp)

# $(quelfar_sources OUT ROOT LIST...): the lists named, as absolute paths under ROOT.
function(quelfar_sources out root)
  set(paths)
  foreach(list ${ARGN})
    foreach(file ${${list}})
      list(APPEND paths ${root}/${file})
    endforeach()
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()
