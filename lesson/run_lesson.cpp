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
    // The screen: 640 x 480 pixels in 16 colours, cleared to black.
    set_screen_mode({screen_mode_640x480});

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

    // The key wait: look at the keyboard until a key gives a string, then the orderly end.
    while (strings_equal(poll_key(), empty_string)) {
    }
    end_program();
}

}  // namespace quelfar::lesson
