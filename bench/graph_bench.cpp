// The cost of the graph services, each beside the floor of one memset of the 640 x 480
// framebuffer measured in the same run. After the table the program prints every benchmark's
// time as a multiple of that floor.
//
//   build-graph/graph_bench                     all of them
//   build-graph/graph_bench --benchmark_filter=Fill
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/headless/headless_host.hpp"
#include "lesson/lesson.hpp"
#include "lesson/lesson_constants.hpp"
#include "platform/graph.hpp"
#include "platform/keys.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"
#include "platform/screen_mode.hpp"

namespace {

namespace platform = quelfar::platform;
using platform::screen_height_px;
using platform::screen_width_px;

constexpr const char* floor_name = "BM_FramebufferMemset";

// A fresh machine on the headless host, showing the cleared mode-12 screen.
quelfar::host::HeadlessHost& graphics_machine() {
    static quelfar::host::HeadlessHost host;
    platform::prepare_platform(host);
    platform::set_screen_mode({12});
    return host;
}

// The floor: one pass of memset over the framebuffer.
void BM_FramebufferMemset(benchmark::State& state) {
    graphics_machine();
    auto& pixels = platform::machine().framebuffer.drawable_pixels();
    int colour = 0;
    for ([[maybe_unused]] auto _ : state) {
        std::memset(pixels.data(), colour, pixels.size());
        colour = (colour + 1) & 15;
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_FramebufferMemset);

// The whole lesson from start to its key wait, which the one scripted key ends at once.
void BM_LessonScreen(benchmark::State& state) {
    quelfar::host::HeadlessHost host;  // the harness: made once, its key queued again each pass
    for ([[maybe_unused]] auto _ : state) {
        host.type(platform::PcKey::from_character(' '));
        try {
            quelfar::lesson::start_program(host);
        } catch (const quelfar::host::ProgramEnded&) {
        }
        if (!host.stdout_text.empty()) {
            state.SkipWithError("the lesson wrote an error report");
            break;
        }
        benchmark::DoNotOptimize(platform::machine().framebuffer.pixels().data());
    }
}
BENCHMARK(BM_LessonScreen);

// The headless host, noting when the lesson first looks at the keyboard: its key wait.
class KeyWaitClock final : public quelfar::host::HeadlessHost {
public:
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override {
        if (!waiting_) {
            reached_ = std::chrono::steady_clock::now();
            waiting_ = true;
        }
        HeadlessHost::collect_keys(buffer, wait);
    }
    void start_pass() { waiting_ = false; }
    bool waiting() const { return waiting_; }
    std::chrono::steady_clock::time_point reached() const { return reached_; }

private:
    bool waiting_{false};
    std::chrono::steady_clock::time_point reached_{};
};

// The lesson from start to its key wait, the finished screen presented, timed up to the first
// look at the keyboard: the key, the put-back display and the exception with which the headless
// host ends each pass are left out of the time.
void BM_LessonScreenToKeyWait(benchmark::State& state) {
    KeyWaitClock host;
    for ([[maybe_unused]] auto _ : state) {
        host.start_pass();
        host.type(platform::PcKey::from_character(' '));
        // The lesson never returns: it ends by the headless host's exception, which the static
        // analyser does not follow, so it takes `start` for unread.
        const auto start = std::chrono::steady_clock::now();  // NOLINT(clang-analyzer-deadcode.DeadStores)
        try {
            quelfar::lesson::start_program(host);
        } catch (const quelfar::host::ProgramEnded&) {
        }
        if (!host.waiting() || !host.stdout_text.empty()) {
            state.SkipWithError("the lesson did not reach its key wait");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(host.reached() - start).count());
    }
}
BENCHMARK(BM_LessonScreenToKeyWait)->UseManualTime();

// The graph section of the lesson alone, on the mode-12 screen. Each pass first clears the
// graph's corner (133 x 84 pixels, about 4 % of the screen) so that the fill has work to do.
void BM_LessonGraphSection(benchmark::State& state) {
    namespace lesson = quelfar::lesson;
    graphics_machine();
    auto& fb = platform::machine().framebuffer;
    for ([[maybe_unused]] auto _ : state) {
        for (int y = 0; y <= 83; ++y) std::memset(fb.rows(y, 1), 0, 133);
        platform::set_world_window(lesson::world_corner_1_x, lesson::world_corner_1_y, lesson::world_corner_2_x,
                                   lesson::world_corner_2_y, lesson::world_y_upward);
        for (const lesson::LineEnds& line : {lesson::top_edge, lesson::right_edge, lesson::x_axis, lesson::y_axis}) {
            platform::set_first_point(line.start_x, line.start_y);
            platform::set_second_point(line.end_x, line.end_y);
            platform::draw_line(lesson::line_colour, lesson::line_style, lesson::line_kind);
        }
        platform::set_first_point(lesson::fill_start_x, lesson::fill_start_y);
        platform::fill_region(lesson::fill_paint_colour, lesson::fill_border_colour);
        benchmark::ClobberMemory();
    }
    if (fb.pixel(44, 52) != 15) state.SkipWithError("the rectangle was not filled");
}
BENCHMARK(BM_LessonGraphSection);

// Start-up and the mode selection alone: what the lesson costs before its graph and its text.
void BM_StartAndScreenMode(benchmark::State& state) {
    quelfar::host::HeadlessHost host;
    for ([[maybe_unused]] auto _ : state) {
        platform::prepare_platform(host);
        platform::set_screen_mode({12});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StartAndScreenMode);

// A fill of the whole screen; the paint colour alternates, so that every pass paints every pixel.
void BM_FullScreenFill(benchmark::State& state) {
    graphics_machine();
    std::int16_t colour = 1;
    for ([[maybe_unused]] auto _ : state) {
        platform::set_first_point(std::int16_t{320}, std::int16_t{240});
        platform::fill_region(colour, colour);
        colour = static_cast<std::int16_t>(3 - colour);
        benchmark::ClobberMemory();
    }
    if (platform::machine().framebuffer.pixel(639, 479) != 3 - colour) state.SkipWithError("the fill missed a pixel");
}
BENCHMARK(BM_FullScreenFill);

// A perfect maze of 3-pixel corridors between 1-pixel walls of colour 15, dug from one corner
// by a depth-first walk with a fixed seed.
platform::Framebuffer::Pixels maze_picture() {
    constexpr int cell_px = 4;
    constexpr int columns = screen_width_px / cell_px;
    constexpr int rows = screen_height_px / cell_px;
    platform::Framebuffer::Pixels pixels{};
    pixels.fill(15);
    auto open = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) pixels[static_cast<std::size_t>(y) * screen_width_px + x] = 0;
        }
    };
    std::vector<bool> visited(static_cast<std::size_t>(columns) * rows, false);
    std::vector<int> path{0};
    visited[0] = true;
    open(0, 0, cell_px - 2, cell_px - 2);
    std::mt19937 random{20240611};
    while (!path.empty()) {
        const int cell = path.back();
        const int cx = cell % columns;
        const int cy = cell / columns;
        int choices[4];
        int n = 0;
        const int dx[] = {1, -1, 0, 0};
        const int dy[] = {0, 0, 1, -1};
        for (int d = 0; d < 4; ++d) {
            const int nx = cx + dx[d];
            const int ny = cy + dy[d];
            if (nx >= 0 && nx < columns && ny >= 0 && ny < rows &&
                !visited[static_cast<std::size_t>(ny) * columns + nx]) {
                choices[n++] = d;
            }
        }
        if (n == 0) {
            path.pop_back();
            continue;
        }
        const int d = choices[std::uniform_int_distribution<int>{0, n - 1}(random)];
        const int nx = cx + dx[d];
        const int ny = cy + dy[d];
        visited[static_cast<std::size_t>(ny) * columns + nx] = true;
        path.push_back(ny * columns + nx);
        // The new cell and the wall between the two.
        const int left = std::min(cx, nx) * cell_px;
        const int top = std::min(cy, ny) * cell_px;
        const int right = std::max(cx, nx) * cell_px + cell_px - 2;
        const int bottom = std::max(cy, ny) * cell_px + cell_px - 2;
        open(left, top, right, bottom);
    }
    return pixels;
}

// A fill of every corridor of the maze, from its first cell, bounded by its walls.
void BM_MazeFill(benchmark::State& state) {
    graphics_machine();
    static const platform::Framebuffer::Pixels maze = maze_picture();
    auto& pixels = platform::machine().framebuffer.drawable_pixels();
    for ([[maybe_unused]] auto _ : state) {
        state.PauseTiming();
        pixels = maze;
        state.ResumeTiming();
        platform::set_first_point(std::int16_t{1}, std::int16_t{1});
        platform::fill_region(15, -1);
        benchmark::ClobberMemory();
    }
    for (const std::uint8_t p : pixels) {
        if (p != 15) {
            state.SkipWithError("the fill missed a corridor");
            break;
        }
    }
}
BENCHMARK(BM_MazeFill);

// 10,000 lines between random points around and across the screen, most of them clipped.
void BM_RandomClippedLines(benchmark::State& state) {
    graphics_machine();
    struct Ends {
        std::int16_t x1, y1, x2, y2;
    };
    std::vector<Ends> lines(10000);
    std::mt19937 random{7};
    std::uniform_int_distribution<int> column{-640, 1279};
    std::uniform_int_distribution<int> row{-480, 959};
    for (Ends& l : lines) {
        l = Ends{static_cast<std::int16_t>(column(random)), static_cast<std::int16_t>(row(random)),
                 static_cast<std::int16_t>(column(random)), static_cast<std::int16_t>(row(random))};
    }
    std::int16_t colour = 0;
    for ([[maybe_unused]] auto _ : state) {
        for (const Ends& l : lines) {
            platform::set_first_point(l.x1, l.y1);
            platform::set_second_point(l.x2, l.y2);
            platform::draw_line(colour, -1, 0);
            colour = static_cast<std::int16_t>((colour + 1) & 15);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_RandomClippedLines)->Unit(benchmark::kMillisecond);

// The console table, and then each benchmark's real time as a multiple of the memset floor
// (the fastest of its runs when they are repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.function_name;
            auto [it, fresh] = seconds_.try_emplace(name, seconds);
            if (!fresh && seconds < it->second) it->second = seconds;
            if (fresh) order_.push_back(name);
        }
    }

    void print_ratios() const {
        const auto floor = seconds_.find(floor_name);
        if (floor == seconds_.end()) return;
        std::printf("\nreal time per iteration / one framebuffer memset (%.2f us)\n", floor->second * 1e6);
        for (const std::string& name : order_) {
            std::printf("  %-26s %12.2f\n", name.c_str(), seconds_.at(name) / floor->second);
        }
    }

private:
    std::map<std::string, double> seconds_;
    std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print_ratios();
    return 0;
}
