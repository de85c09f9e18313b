// The web host: the mode-12 screen in a web page, built by emscripten.
//
//   framebuffer            palette                 RGBA                    canvas
//   640 x 480 colour  -->  16 entries of 0-63  -->  640 x 480, 4 bytes  -->  putImageData on the
//   indices 0-15           per primary, made       per pixel, when the     640 x 480 canvas, which
//   (the machine's)        RGBA (lookup)           picture changed         the page scales by CSS
//
//   framebuffer  -->  classify_cell (host/common/screen_text)  -->  the 30 rows of cells, which
//                                                                   the page reads as the graph's
//                                                                   name and the text rows
//
// The page (web/page.js) owns the document: the canvas, its whole-number scale, the root
// element's data-state, what assistive technology gets of the screen, fullscreen and the "run
// again" after the end. This host
// calls it through the few functions below and listens to the document's keys and to clicks
// (taps) on the canvas through emscripten's html5.h.
//
// The page is the console: both standard streams are it, so the error report is drawn on the
// screen at the cursor and waits for its key. Waiting: a look at the keyboard that may sleep
// awaits the next input event (Asyncify suspends the program on a promise that the event
// handlers resolve); nothing runs while the lesson waits. The end clears the canvas, tells the
// page, and leaves the program suspended for good: the page drops it and may start a new one.
#include "host/web/web_host.hpp"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/common/screen_text.hpp"
#include "host/common/utf8.hpp"
#include "host/web/web_keys.hpp"
#include "platform/cp437.hpp"

namespace quelfar::host {
namespace {

// --- the page's side (web/page.js), as the host calls it. The JavaScript inside EM_JS is kept
// as written: the formatter would split its tokens.
// clang-format off

// Tells the page that the program has started: data-state becomes "running".
EM_JS(void, page_running, (), { Module["page"].running(); });
// Clears the canvas to black and empties the hidden text.
EM_JS(void, page_clear, (), { Module["page"].clear(); });
// Puts `rgba` (640 x 480 x 4 bytes) on the canvas.
EM_JS(void, page_show_frame, (const std::uint8_t* rgba), {
    Module["page"].showFrame(new Uint8ClampedArray(HEAPU8.buffer, rgba, 640 * 480 * 4));
});
// Puts `rows` (UTF-8, 30 lines) in the hidden text.
EM_JS(void, page_show_text, (const char* rows), { Module["page"].showText(UTF8ToString(rows)); });
// Appends UTF-8 `text` to the page's text console, shown while the screen is not in graphics.
EM_JS(void, page_write_console, (const char* text), { Module["page"].writeConsole(UTF8ToString(text)); });
// Enters or leaves fullscreen; called from a key event's handler, which the browser requires.
EM_JS(void, page_toggle_fullscreen, (), { Module["page"].toggleFullscreen(); });
// The program has ended with `status`: data-state becomes "ended" and the page offers to run
// the lesson again.
EM_JS(void, page_ended, (int status), { Module["page"].ended(status); });

// Suspends the program until wake_program is called.
EM_ASYNC_JS(void, await_event, (), {
    await new Promise(function (resolve) { Module["quelfarWake"] = resolve; });
});
// Resumes the program suspended in await_event, if it is.
EM_JS(void, wake_program, (), {
    var wake = Module["quelfarWake"];
    Module["quelfarWake"] = null;
    if (wake) wake();
});
// Suspends the program for good: nothing ever settles the promise.
EM_ASYNC_JS(void, await_forever, (), { await new Promise(function () {}); });

// clang-format on

constexpr int pixel_count = platform::screen_width_px * platform::screen_height_px;

// The picture being put on the canvas, RGBA. Static, so that it costs the start nothing: a new
// instance's memory is already zero.
std::array<std::uint32_t, pixel_count> canvas_rgba;

class WebHost final : public platform::Host {
public:
    WebHost();

    // The page is the console: the keys are its keyboard, the output its screen.
    bool stdin_is_console() override { return true; }
    bool stdout_is_console() override { return true; }
    // Standard input is the page's keyboard, never a byte stream: there is nothing to read.
    std::optional<std::uint8_t> read_stdin_byte() override { return std::nullopt; }
    void write_stdout_byte(std::uint8_t byte) override;
    // The browser never turns Ctrl-C into a signal: break checking is always off, and the hooks
    // (the event listeners) go when the program ends.
    void install_hooks_and_break_checking_off() override {}
    void restore_break_checking_and_remove_hooks() override {}
    bool can_show_graphics() override { return true; }
    platform::TextScreen text_screen() override { return {}; }
    void enter_graphics(const platform::Framebuffer& framebuffer, const platform::Palette& palette) override;
    void enter_text() override;
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_program(int status) override;

private:
    static EM_BOOL on_key(int event_type, const EmscriptenKeyboardEvent* event, void* user_data);
    static EM_BOOL on_click(int event_type, const EmscriptenMouseEvent* event, void* user_data);
    // Queues `key` for the next look at the keyboard and wakes the program.
    void arrive(platform::PcKey key);
    // Converts the framebuffer through the palette and its cells into text, and shows both.
    void show(const platform::Framebuffer& framebuffer);

    WebKeyboard keyboard_{};
    std::vector<platform::PcKey> arrived_{};  // keys that arrived since the last look
    bool showing_graphics_{false};
    std::uint64_t shown_generation_{0};  // the framebuffer generation on the canvas
    std::array<std::uint32_t, platform::colour_count> rgba_of_{};  // the palette as canvas pixels
    std::string rows_;  // the screen's text being put in the page
};

WebHost::WebHost() {
    // Keys from the whole document, so that they count wherever the focus is; taps on the canvas.
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, this, EM_TRUE, on_key);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, this, EM_TRUE, on_key);
    emscripten_set_click_callback("#screen", this, EM_TRUE, on_click);
    page_running();
}

EM_BOOL WebHost::on_key(int event_type, const EmscriptenKeyboardEvent* event, void* user_data) {
    auto& host = *static_cast<WebHost*>(user_data);
    const WebKeyEvent key{event->code,        event->key,         event->shiftKey != 0, event->ctrlKey != 0,
                          event->altKey != 0, event->repeat != 0, event->metaKey != 0};
    const WebKeyResult result =
        event_type == EMSCRIPTEN_EVENT_KEYDOWN ? host.keyboard_.key_down(key) : host.keyboard_.key_up(key);
    if (result.toggle_fullscreen) page_toggle_fullscreen();
    // A held key's repeats are not new keys: its first press ended the wait or did not. (The
    // key ending one run, still held, must not end the next.)
    if (result.key && !key.repeat) host.arrive(*result.key);
    // A key the lesson takes has the browser's default prevented.
    return result.taken ? EM_TRUE : EM_FALSE;
}

EM_BOOL WebHost::on_click(int, const EmscriptenMouseEvent*, void* user_data) {
    // A tap or a click on the screen is the Enter key, so that a tablet can end the wait.
    static_cast<WebHost*>(user_data)->arrive(platform::PcKey::from_character('\r'));
    return EM_TRUE;
}

void WebHost::arrive(platform::PcKey key) {
    arrived_.push_back(key);
    wake_program();
}

void WebHost::write_stdout_byte(std::uint8_t byte) {
    // The text screen is the page's text console: the byte as its code page 437 character.
    std::string text;
    if (byte == '\r') return;
    if (byte == '\n') {
        text = "\n";
    } else {
        append_utf8(text, platform::cp437_to_unicode[byte]);
    }
    page_write_console(text.c_str());
}

void WebHost::enter_graphics(const platform::Framebuffer& framebuffer, const platform::Palette& palette) {
    showing_graphics_ = true;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Bytes R, G, B, A in memory order: a little-endian word.
        rgba_of_[i] = 0xFF000000U | static_cast<std::uint32_t>(platform::channel_8bit(palette[i].blue)) << 16U |
                      static_cast<std::uint32_t>(platform::channel_8bit(palette[i].green)) << 8U |
                      static_cast<std::uint32_t>(platform::channel_8bit(palette[i].red));
    }
    // The framebuffer has just been cleared: so is the canvas, until the first present.
    page_clear();
    shown_generation_ = framebuffer.generation();
}

void WebHost::enter_text() {
    showing_graphics_ = false;
    page_clear();
}

void WebHost::present(const platform::Framebuffer& framebuffer) {
    if (!showing_graphics_) return;
    if (framebuffer.generation() == shown_generation_) return;
    show(framebuffer);
}

void WebHost::show(const platform::Framebuffer& framebuffer) {
    const auto& pixels = framebuffer.pixels();
    for (std::size_t i = 0; i < pixels.size(); ++i) canvas_rgba[i] = rgba_of_[pixels[i] & 0x0FU];
    page_show_frame(reinterpret_cast<const std::uint8_t*>(canvas_rgba.data()));

    rows_.clear();
    for (int row = 0; row < cell_rows; ++row) {
        if (row > 0) rows_.push_back('\n');
        for (int column = 0; column < cell_columns; ++column) {
            append_utf8(rows_, classify_cell(framebuffer, row, column).character);
        }
    }
    page_show_text(rows_.c_str());
    shown_generation_ = framebuffer.generation();
}

void WebHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    if (arrived_.empty() && buffer.empty() && wait == KeyWait::until_event) await_event();
    // A key that finds the buffer full is lost, as on the PC.
    for (const platform::PcKey key : arrived_) buffer.push(key);
    arrived_.clear();
}

void WebHost::exit_program(int status) {
    emscripten_html5_remove_all_event_listeners();
    page_ended(status);
    await_forever();
    std::abort();  // await_forever does not return
}

}  // namespace

platform::Host& web_host() {
    static WebHost host;
    return host;
}

}  // namespace quelfar::host
