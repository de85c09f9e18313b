// The cost of reading the lesson's finished screen as character cells, beside the floor of one
// read of every pixel measured in the same run: classify_cell over the 80 x 30 cells, and
// render_frame drawing the whole screen for a terminal that shows nothing yet (UTF-8 and ASCII).
// After the table the program prints each one's time as a multiple of that floor.
//
//   build/terminal_cells_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/common/screen_text.hpp"
#include "host/common/terminal_render.hpp"
#include "image/lesson_screen.hpp"
#include "platform/machine.hpp"

namespace {

namespace host = quelfar::host;
using quelfar::platform::Framebuffer;

constexpr const char* floor_name = "BM_ReadEveryPixel";

const Framebuffer& finished_screen() {
    static const Framebuffer screen = [] {
        (void)quelfar::image::run_lesson_to_key_wait();
        return quelfar::platform::machine().framebuffer;
    }();
    return screen;
}

// The floor: every pixel read once, eight at a time.
void BM_ReadEveryPixel(benchmark::State& state) {
    const auto& pixels = finished_screen().pixels();
    for ([[maybe_unused]] auto _ : state) {
        std::uint64_t folded = 0;
        for (std::size_t i = 0; i < pixels.size(); i += sizeof folded) {
            std::uint64_t word = 0;
            std::memcpy(&word, pixels.data() + i, sizeof word);
            folded ^= word;
        }
        benchmark::DoNotOptimize(folded);
    }
}
BENCHMARK(BM_ReadEveryPixel);

void BM_ClassifyEveryCell(benchmark::State& state) {
    const Framebuffer& screen = finished_screen();
    for ([[maybe_unused]] auto _ : state) {
        for (int row = 0; row < host::cell_rows; ++row) {
            for (int column = 0; column < host::cell_columns; ++column) {
                benchmark::DoNotOptimize(host::classify_cell(screen, row, column));
            }
        }
    }
}
BENCHMARK(BM_ClassifyEveryCell);

void BM_RenderWholeFrame(benchmark::State& state) {
    const auto charset = static_cast<host::TerminalCharset>(state.range(0));
    for ([[maybe_unused]] auto _ : state) {
        host::TerminalFrame shown;
        benchmark::DoNotOptimize(host::render_frame(finished_screen(), host::TerminalSize{}, shown, charset));
    }
}
BENCHMARK(BM_RenderWholeFrame)
    ->Arg(static_cast<int>(host::TerminalCharset::utf8))
    ->Arg(static_cast<int>(host::TerminalCharset::ascii));

// The console table, and then each benchmark's real time as a multiple of the floor.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            names_.push_back(run.benchmark_name());
            seconds_[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto floor = seconds_.find(floor_name);
        if (floor == seconds_.end()) return;
        std::printf("\nreal time per iteration / one read of every pixel (%.2f us)\n", floor->second * 1e6);
        for (const std::string& name : names_)
            std::printf("  %-32s %10.2f\n", name.c_str(), seconds_.at(name) / floor->second);
    }

private:
    std::vector<std::string> names_;
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
