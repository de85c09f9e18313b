#include "platform/screen_mode.hpp"

#include <array>

#include "platform/machine.hpp"
#include "platform/program.hpp"
#include "platform/text.hpp"

namespace quelfar::platform {
namespace {

constexpr std::size_t max_mode_args = 4;

// What selecting mode 12 establishes, besides the cleared screen.
void establish_graphics_state(Machine& m, int colour_switch) {
    m.display = DisplayMode{graphics_mode_640x480, colour_switch, 0, 0, text_columns, text_rows};
    m.text = TextState{};        // cursor 1,1; window rows 1-29
    m.drawing = DrawingState{};  // full-screen viewport, no world window, last point (320, 240)
    m.palette = standard_palette;
    m.framebuffer.clear(0);
}

void establish_text_state(Machine& m, int colour_switch) {
    const InitialDisplay& initial = m.initial_display;
    m.display = DisplayMode{text_mode, colour_switch, 0, 0, initial.mode.text_columns, initial.mode.text_rows};
    m.text = TextState{};
    m.text.window_bottom = initial.mode.text_rows - 1;
    m.drawing = DrawingState{};
    m.palette = standard_palette;
}

}  // namespace

void set_screen_mode(std::initializer_list<Arg> args) {
    enter_service(ServiceFamily::screen_mode);
    Machine& m = machine();

    // One to four arguments, each absent or 0-255, at least one given.
    if (args.size() == 0 || args.size() > max_mode_args) fail(error_illegal_function_call);
    std::array<Arg, max_mode_args> given{};
    std::size_t i = 0;
    bool any_given = false;
    for (const Arg& a : args) {
        if (a && (*a < 0 || *a > 255)) fail(error_illegal_function_call);
        any_given = any_given || a.has_value();
        given[i++] = a;
    }
    if (!any_given) fail(error_illegal_function_call);
    const auto& [mode_arg, switch_arg, active_arg, visual_arg] = given;

    // An absent mode or colour switch keeps the current one; absent pages mean page 0.
    const int mode = mode_arg.value_or(m.display.mode);
    const int colour_switch = switch_arg.value_or(m.display.colour_switch);
    const int active_page = active_arg.value_or(0);
    const int visual_page = visual_arg.value_or(0);

    // The mode and pages in force already: nothing happens at all.
    if (mode == m.display.mode && colour_switch == m.display.colour_switch && active_page == m.display.active_page &&
        visual_page == m.display.visual_page) {
        return;
    }

    // The modes this display has: the text mode, and mode 12 where the host can show it.
    if (mode != text_mode && mode != graphics_mode_640x480) fail(error_illegal_function_call);
    if (mode == graphics_mode_640x480 && !m.graphics_available) fail(error_illegal_function_call);

    // Page 0 is the only page; another one fails and the previous mode stays.
    if (active_page != 0 || visual_page != 0) fail(error_illegal_function_call);

    m.screen_service_ran = true;
    if (mode == m.display.mode) {
        // Only the colour switch differs: the switch, the clearing and the resets are skipped.
        m.display.active_page = 0;
        m.display.visual_page = 0;
        return;
    }

    // The new mode: for mode 12 a grid of 80 x 30 cells of 8 x 16 pixels (no service makes the
    // 80 x 60 grid that would otherwise be kept), the text window rows 1-29, the screen cleared
    // to colour 0, the drawing and text state as the mode defines them, page 0 active and
    // shown, no cursor; then the host shows it.
    if (mode == graphics_mode_640x480) {
        establish_graphics_state(m, colour_switch);
        m.host->show_graphics_screen(m.framebuffer, m.palette);
    } else {
        establish_text_state(m, colour_switch);
        m.host->show_text_screen();
    }
}

}  // namespace quelfar::platform
