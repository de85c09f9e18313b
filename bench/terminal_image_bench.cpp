// The cost of the terminal's images of the lesson's finished screen, each beside its floor in
// the same run: making the same pixels as RGB (screen_rgb), at the same scale, the least a
// terminal could be sent without an image format. The kitty image, a PNG of 4 bits a pixel
// whose repeated rows are zeros, never makes them, and takes a fraction of that floor.
//
//   build/terminal_image_bench
//   build/terminal_image_bench --benchmark_filter=Kitty
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/terminal/kitty_image.hpp"
#include "host/terminal/sixel_image.hpp"
#include "image/lesson_screen.hpp"
#include "platform/machine.hpp"
#include "tests/support/screen_rgb.hpp"

namespace {

namespace host = quelfar::host;

const quelfar::platform::Framebuffer& finished_screen() {
    static const quelfar::platform::Framebuffer screen = [] {
        (void)quelfar::image::run_lesson_to_key_wait();
        return quelfar::platform::machine().framebuffer;
    }();
    return screen;
}

void BM_ScreenRgbFloor(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(quelfar::testing::screen_rgb(finished_screen(), scale));
}
BENCHMARK(BM_ScreenRgbFloor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_KittyScreen(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    std::size_t bytes = 0;
    for ([[maybe_unused]] auto _ : state) {
        const std::string image = host::kitty_screen(finished_screen(), scale, 1);
        bytes = image.size();
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KittyScreen)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SixelScreen(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    std::size_t bytes = 0;
    for ([[maybe_unused]] auto _ : state) {
        const std::string image = host::sixel_screen(finished_screen(), scale);
        bytes = image.size();
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SixelScreen)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
