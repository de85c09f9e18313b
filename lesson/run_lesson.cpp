#include "lesson/lesson.hpp"
#include "lesson/lesson_constants.hpp"
#include "platform/graph.hpp"
#include "platform/keyboard.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"
#include "platform/strings.hpp"
#include "platform/text.hpp"

namespace quelfar::lesson {

using namespace quelfar::platform;

void run_lesson() {
    // The screen: everything below is drawn on mode 12's cleared screen; a display that cannot
    // show it ends the lesson here, with the error report on the text screen.
    set_screen_mode({screen_mode_640x480});

    // The region graph: a world window over the screen, the rectangle's top and right edges and
    // the two axes in the top-left corner, then the rectangle filled solid.
    set_world_window(world_corner_1_x, world_corner_1_y, world_corner_2_x, world_corner_2_y, world_y_upward);
    set_first_point(top_edge.start_x, top_edge.start_y);
    set_second_point(top_edge.end_x, top_edge.end_y);
    draw_line(line_colour, line_style, line_kind);
    set_first_point(right_edge.start_x, right_edge.start_y);
    set_second_point(right_edge.end_x, right_edge.end_y);
    draw_line(line_colour, line_style, line_kind);
    set_first_point(x_axis.start_x, x_axis.start_y);
    set_second_point(x_axis.end_x, x_axis.end_y);
    draw_line(line_colour, line_style, line_kind);
    set_first_point(y_axis.start_x, y_axis.start_y);
    set_second_point(y_axis.end_x, y_axis.end_y);
    draw_line(line_colour, line_style, line_kind);
    set_first_point(fill_start_x, fill_start_y);
    fill_region(fill_paint_colour, fill_border_colour);

    // The worked solution: the title and the labels beside the graph, then from the left margin
    // the problem, the double integral on four rows (integral signs of two stacked halves), the
    // result and the prompt. Each char_string result goes straight into the next print.
    set_text_cursor(title_row, title_column);
    print_line(title_text);
    set_text_cursor(y_label_row, y_label_column);
    print_line(y_label_text);
    set_text_cursor(x_label_row, x_label_column);
    print_line(x_two_text);
    print_line(blank_text);
    print_line(problem_text);

    print_text(char_string(integral_top_code));
    print_text(one_text);
    print_text(char_string(integral_top_code));
    print_text(inner_upper_text);
    print_text(char_string(integral_top_code));
    print_text(second_upper_text);
    print_text(char_string(vertical_bar_code));
    print_line(x_two_text);

    print_text(char_string(integral_bottom_code));
    print_text(zero_text);
    print_text(char_string(integral_bottom_code));
    print_text(inner_lower_text);
    print_text(char_string(integral_bottom_code));
    print_text(second_lower_text);
    print_text(char_string(vertical_bar_code));
    print_line(x_zero_text);

    print_text(blank_text);
    print_text(char_string(integral_top_code));
    print_text(last_upper_text);
    print_text(char_string(vertical_bar_code));
    print_line(one_text);

    print_text(equals_text);
    print_text(char_string(integral_bottom_code));
    print_text(last_lower_text);
    print_text(char_string(vertical_bar_code));
    print_line(value_text);

    print_line(result_text);
    print_line(blank_text);
    print_line(prompt_text);

    // The key wait: the program does nothing but look at the keyboard, so the host may sleep
    // until a key arrives; the first key ends the lesson in order.
    while (strings_equal(poll_key(), empty_string)) {
    }
    end_program();
}

}  // namespace quelfar::lesson
