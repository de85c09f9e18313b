/* The floor of the web page's figures: the least an emscripten page does to show one 640 x 480
 * frame. It fills an RGBA buffer in wasm memory and puts it on the canvas with one putImageData,
 * marking the moment as the lesson's page does (performance mark "quelfar-first-frame").
 * Built by tools/figures/measure_web.mjs with the page's own size and file options (-Oz, -sSINGLE_FILE)
 * and tools/figures/floor/web_shell.html. */
#include <emscripten.h>
#include <stdint.h>

enum { width_px = 640, height_px = 480 };

static uint32_t rgba[width_px * height_px];

EM_JS(void, show_frame, (const uint32_t* pixels), {
    var canvas = document.getElementById("screen");
    var image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, 640 * 480 * 4), 640, 480);
    canvas.getContext("2d", { alpha: false }).putImageData(image, 0, 0);
    performance.mark("quelfar-first-frame");
});

int main(void) {
    /* A white rectangle on black: opaque pixels, as a screen of the lesson's has. */
    for (int y = 0; y < height_px; ++y) {
        for (int x = 0; x < width_px; ++x) {
            const int inside = x >= 56 && x < 136 && y >= 96 && y < 136;
            rgba[y * width_px + x] = inside ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    show_frame(rgba);
    return 0;
}
