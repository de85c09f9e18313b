// The fill: fill_region.
//
// The region is every pixel that can be reached from the start pixel by steps left, right, up
// and down through pixels of the viewport that do not have the border colour. The fill paints
// it row by row in horizontal runs. Each painted run leaves pending runs on a first-in,
// first-out work list: the neighbouring row in the direction of travel, and the parts of the
// row it came from that lie beyond the run it came from.
//
// The work list lives in the program's free string storage. One pending run takes
// `work_entry_bytes` (row, left and right column, direction: four 16-bit values), so the room
// is the free string space at the start of the call divided by that; 32768 free bytes give
// 4096 pending runs. The fill needs room for `entries_to_start` runs, the rows above and below
// the start run; with less it fails with error 7 before the start pixel is looked at. A fill
// that needs more pending runs than the room fails with error 7 when the next one does not fit,
// and what it had painted keeps its colour.
//
// When the paint colour differs from the border colour, pixels that already have the paint
// colour are part of the region like any other pixel that is not the border colour: the fill
// keeps a separate plane of the pixels it has reached, so it paints the same region as it would
// with any other paint colour and always ends.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/graph.hpp"
#include "platform/graph_internal.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"

namespace quelfar::platform {
namespace {

// A run of one row still to be looked at: columns left to right of `row`, reached from the row
// `row - direction`, where the run that led here was painted.
struct PendingRun {
    std::int16_t row;
    std::int16_t left;
    std::int16_t right;
    std::int16_t direction;  // +1 downward, -1 upward
};
constexpr std::size_t work_entry_bytes = 8;
static_assert(sizeof(PendingRun) == work_entry_bytes);

// The start run's two neighbouring rows.
constexpr std::size_t entries_to_start = 2;

// A first-in, first-out list of at most `room` pending runs; it takes memory as it fills.
class WorkList {
public:
    explicit WorkList(std::size_t room) : room_(room) {}

    // False when the list already holds `room` runs.
    bool push(PendingRun run) {
        if (count_ == room_) return false;
        if (count_ == slots_.size()) grow();
        std::size_t at = head_ + count_;
        if (at >= slots_.size()) at -= slots_.size();
        slots_[at] = run;
        ++count_;
        return true;
    }
    bool pop(PendingRun& run) {
        if (count_ == 0) return false;
        run = slots_[head_];
        if (++head_ == slots_.size()) head_ = 0;
        --count_;
        return true;
    }

private:
    void grow() {
        constexpr std::size_t first_size = 64;
        const std::size_t size = std::min(room_, std::max(first_size, 2 * slots_.size()));
        std::vector<PendingRun> bigger(size);
        for (std::size_t i = 0; i < count_; ++i) {
            std::size_t at = head_ + i;
            if (at >= slots_.size()) at -= slots_.size();
            bigger[i] = slots_[at];
        }
        slots_.swap(bigger);
        head_ = 0;
    }

    std::vector<PendingRun> slots_;
    std::size_t room_;
    std::size_t head_{0};
    std::size_t count_{0};
};

// The plane the fill reads: one byte per screen pixel, `stop` where the region ends. With the
// paint colour equal to the border colour it is the framebuffer itself, since painting a pixel
// makes it a border pixel; otherwise it is a separate plane of border and reached pixels.
class FillPlane {
public:
    FillPlane(Framebuffer& framebuffer, const Viewport& v, std::uint8_t paint, std::uint8_t border)
        : framebuffer_(framebuffer), paint_(paint) {
        const Framebuffer::Pixels& pixels = std::as_const(framebuffer).pixels();
        if (paint == border) {
            plane_ = pixels.data();  // read here, painted through paint()
            stop_ = border;
            return;
        }
        separate_.assign(pixels.size(), 0);
        plane_ = separate_.data();
        stop_ = 1;
        for (int y = v.top; y <= v.bottom; ++y) {
            const std::uint8_t* source = row_of(pixels.data(), y);
            std::uint8_t* target = row_of(separate_.data(), y);
            for (int x = v.left; x <= v.right; ++x) target[x] = source[x] == border ? 1 : 0;
        }
    }

    const std::uint8_t* row(int y) const { return row_of(plane_, y); }
    std::uint8_t stop() const { return stop_; }

    // Paints columns left to right of row y and marks them as the end of the region.
    void paint(int y, int left, int right) {
        const int width_px = right - left + 1;
        std::memset(framebuffer_.rows(y, 1) + left, paint_, static_cast<std::size_t>(width_px));
        if (!separate_.empty())
            std::memset(row_of(separate_.data(), y) + left, stop_, static_cast<std::size_t>(width_px));
    }

private:
    template <typename Byte>
    static Byte* row_of(Byte* plane, int y) {
        return plane + static_cast<std::ptrdiff_t>(y) * screen_width_px;
    }

    Framebuffer& framebuffer_;
    std::uint8_t paint_;
    const std::uint8_t* plane_{nullptr};
    std::uint8_t stop_{0};
    std::vector<std::uint8_t> separate_;
};

// The first column from x to right (both included) that holds `stop`, or right + 1.
int next_stop(const std::uint8_t* row, int x, int right, std::uint8_t stop) {
    const int width_px = right - x + 1;
    const void* found = std::memchr(row + x, stop, static_cast<std::size_t>(width_px));
    return found != nullptr ? static_cast<int>(static_cast<const std::uint8_t*>(found) - row) : right + 1;
}

// The first column from x to right (both included) that does not hold `stop`, or right + 1.
// Looks at eight pixels at a time: the ranges it skips are often long stretches of wall or of
// pixels painted already.
int next_open(const std::uint8_t* row, int x, int right, std::uint8_t stop) {
    static_assert(std::endian::native == std::endian::little, "the first pixel is the low byte");
    constexpr int word_px = sizeof(std::uint64_t);
    const std::uint64_t stops = 0x0101010101010101ULL * stop;
    for (; x + word_px <= right + 1; x += word_px) {
        std::uint64_t word = 0;
        std::memcpy(&word, row + x, sizeof word);
        const std::uint64_t open = word ^ stops;
        if (open != 0) return x + std::countr_zero(open) / 8;
    }
    while (x <= right && row[x] == stop) ++x;
    return x;
}

// The leftmost column, down to `left`, of the open run that ends at x.
int run_start(const std::uint8_t* row, int x, int left, std::uint8_t stop) {
    while (x > left && row[x - 1] != stop) --x;
    return x;
}

// Paints the region around (x, y), an open pixel of the viewport; false when the work list ran
// out of room, with the runs painted so far left painted.
bool flood(FillPlane& plane, const Viewport& v, int x, int y, WorkList& work) {
    const std::uint8_t stop = plane.stop();
    bool room_left = true;
    auto pend = [&](int row, int left, int right, int direction) {
        if (row < v.top || row > v.bottom) return;
        room_left = work.push(PendingRun{static_cast<std::int16_t>(row), static_cast<std::int16_t>(left),
                                         static_cast<std::int16_t>(right), static_cast<std::int16_t>(direction)});
    };

    const int start_left = run_start(plane.row(y), x, v.left, stop);
    const int start_right = next_stop(plane.row(y), x, v.right, stop) - 1;
    plane.paint(y, start_left, start_right);
    pend(y - 1, start_left, start_right, -1);
    if (room_left) pend(y + 1, start_left, start_right, +1);

    PendingRun run{};
    while (room_left && work.pop(run)) {
        const std::uint8_t* row = plane.row(run.row);
        int column = next_open(row, run.left, run.right, stop);
        while (room_left && column <= run.right) {
            // Inside the run the pixel left of an open one is a stop; only at the run's left end
            // can the open run reach further left.
            const int left = column == run.left ? run_start(row, column, v.left, stop) : column;
            const int right = next_stop(row, column, v.right, stop) - 1;
            plane.paint(run.row, left, right);
            pend(run.row + run.direction, left, right, run.direction);
            if (room_left && left < run.left) pend(run.row - run.direction, left, run.left - 1, -run.direction);
            if (room_left && right > run.right) pend(run.row - run.direction, run.right + 1, right, -run.direction);
            column = next_open(row, right + 2, run.right, stop);
        }
    }
    return room_left;
}

}  // namespace

void fill_region(std::int16_t paint_colour, std::int16_t border_colour) {
    enter_service(ServiceFamily::graph);
    Machine& m = machine();
    if (!graphics_showing()) fail(error_illegal_function_call);
    const PixelPoint start = figure_start();
    m.drawing.last_point = start;

    const std::uint8_t paint = resolve_colour(paint_colour, foreground_colour);
    const std::uint8_t border = resolve_colour(border_colour, paint);
    const std::size_t room = m.strings.free_bytes() / work_entry_bytes;
    if (room < entries_to_start) fail(error_out_of_memory);

    const Viewport v = on_screen(m.drawing.viewport);
    if (start.x < v.left || start.x > v.right || start.y < v.top || start.y > v.bottom) return;
    if (m.framebuffer.pixel(start.x, start.y) == border) return;

    FillPlane plane{m.framebuffer, v, paint, border};
    WorkList work{room};
    const bool finished = flood(plane, v, start.x, start.y, work);
    m.framebuffer.mark_changed();
    if (!finished) fail(error_out_of_memory);
}

}  // namespace quelfar::platform
