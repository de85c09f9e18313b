/*
 * Compares two framebuffers pixel by pixel and, when they differ, builds a test failure that
 * carries numbers and pictures. find_differences makes one pass and sums up the differences;
 * screens_match returns success at once when there are none, and otherwise writes three PNG files
 * into a folder named after the comparison. Trouble with the folder or a file is added to the
 * failure message and does not replace it.
 */
#include "tests/support/screen_compare.hpp"

#include <algorithm>
#include <sstream>
#include <string>
#include <system_error>

#include "image/png_image.hpp"

namespace quelfar::testing {
namespace {

using platform::Framebuffer;
using platform::screen_width_px;

// The smallest rectangle that holds every differing pixel, bounds inclusive.
struct DiffArea {
    // With a count of 0 the other fields say nothing.
    int count{0};
    int first_x{0}, first_y{0};  // the first differing pixel in reading order
    int left{0}, top{0}, right{0}, bottom{0};
};

// Both buffers must hold the same number of pixels: the loop runs over `actual` and uses its index
// for `expected` as well.
DiffArea find_differences(const Framebuffer& actual, const Framebuffer& expected) {
    DiffArea area;
    for (std::size_t i = 0; i < actual.pixels().size(); ++i) {
        if (actual.pixels()[i] == expected.pixels()[i]) continue;
        // Pixels lie row by row, so the index splits into column and row: index 2 *
        // screen_width_px + 5 is x 5, y 2.
        const int x = static_cast<int>(i % screen_width_px);
        const int y = static_cast<int>(i / screen_width_px);
        // The first difference sets all the bounds. Rows are visited from the top down, so `top`
        // is final here, while left, right and bottom may still move.
        if (area.count == 0) {
            area.first_x = area.left = area.right = x;
            area.first_y = area.top = area.bottom = y;
        }
        area.left = std::min(area.left, x);
        area.right = std::max(area.right, x);
        area.bottom = std::max(area.bottom, y);
        ++area.count;
    }
    return area;
}

// Writes one picture of the failure; adds a note to `message` when it cannot.
void write_picture(const std::filesystem::path& path, const image::RgbImage& picture, std::ostream& message) {
    std::string error;
    if (!image::write_png(path, picture, error)) message << "\n  could not write " << error;
}

}  // namespace

std::filesystem::path screen_diff_folder(std::string_view name) {
    return std::filesystem::path(QUELFAR_BINARY_DIR) / "screen-diffs" / std::string(name);
}

::testing::AssertionResult screens_match(const Framebuffer& actual, const Framebuffer& expected,
                                         std::string_view name) {
    const DiffArea area = find_differences(actual, expected);
    if (area.count == 0) return ::testing::AssertionSuccess();

    std::ostringstream message;
    // The int{} makes each colour index print as a number, even where its type is a character
    // type.
    message << "the screens differ in " << area.count << " pixels, the first at (" << area.first_x << ", "
            << area.first_y << "): actual colour " << int{actual.pixel(area.first_x, area.first_y)} << ", expected "
            << int{expected.pixel(area.first_x, area.first_y)} << "; all within x " << area.left << "-" << area.right
            << ", y " << area.top << "-" << area.bottom;

    const std::filesystem::path folder = screen_diff_folder(name);
    std::error_code made;
    // A folder that is already there is not an error, so a comparison can run again under the same
    // name.
    std::filesystem::create_directories(folder, made);
    if (made) {
        message << "\n  could not make " << folder.string() << ": " << made.message();
    } else {
        write_picture(folder / "actual.png", image::screen_image(actual), message);
        write_picture(folder / "expected.png", image::screen_image(expected), message);
        write_picture(folder / "difference.png", image::difference_image(actual, expected), message);
        message << "\n  pictures: " << (folder / "actual.png").string() << ", expected.png and difference.png";
    }
    return ::testing::AssertionFailure() << message.str();
}

}  // namespace quelfar::testing
