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
// The picture goes on the canvas at once; its text waits until the program is about to sleep
// for a key and the browser has painted the picture (the next animation frame and the task after
// it): reading the cells, the page's reading of them and the layout of the text it makes (fonts
// found for the integral signs among it) would otherwise all come before the first frame shows.
//
// The page (web/page.js) owns the document: the canvas, its whole-number scale, the root
// element's data-state, what assistive technology gets of the screen, fullscreen and the "run
// again" after the end. This host
// calls it through the few functions below and listens to the document's keys and to taps on
// the canvas through its own listeners (page_listen), which call back in.
//
// The page is the console: both standard streams are it, so the error report is drawn on the
// screen at the cursor and waits for its key. Waiting: a look at the keyboard that may sleep
// awaits the next input event (Asyncify suspends the program on a promise that the event
// handlers resolve); nothing runs while the lesson waits. The end clears the canvas, tells the
// page, and leaves the program suspended for good: the page drops it and may start a new one.
#include "host/web/web_host.hpp"

#include <emscripten.h>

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

// Listens to the document's keydowns and keyups (in the capture phase, so that they count
// wherever the focus is) and to taps on the canvas. Each key event's code and key are written,
// as NUL-terminated UTF-8, into `code` and `key` (`size` bytes each), and quelfar_key_event is
// called with its flags; a tap calls quelfar_tap_event. Either's true answer prevents the
// event's default action. A tap is a click on the canvas by a finger or a pen, known by the
// pointer that went down on it (pointerType): a mouse's click is not a key, and is the
// browser's (it gives the page the focus), where on a touch screen the tap is the only key.
EM_JS(void, page_listen, (char* code, char* key, int size), {
    var encoder = new TextEncoder();
    function put(text, at) {
        HEAPU8[at + encoder.encodeInto(text, HEAPU8.subarray(at, at + size - 1)).written] = 0;
    }
    function onKey(event) {
        put(event.code, code);
        put(event.key, key);
        var flags = (event.type == "keydown" ? 1 : 0) | (event.shiftKey ? 2 : 0) | (event.ctrlKey ? 4 : 0) |
                    (event.altKey ? 8 : 0) | (event.repeat ? 16 : 0) | (event.metaKey ? 32 : 0);
        if (_quelfar_key_event(flags)) event.preventDefault();
    }
    var pointer = "";
    function onPointerDown(event) { pointer = event.pointerType; }
    function onClick(event) {
        if ((pointer == "touch" || pointer == "pen") && _quelfar_tap_event()) event.preventDefault();
    }
    var screen = document.getElementById("screen");
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("keyup", onKey, true);
    screen.addEventListener("pointerdown", onPointerDown, true);
    screen.addEventListener("click", onClick, true);
    Module["quelfarUnlisten"] = function () {
        document.removeEventListener("keydown", onKey, true);
        document.removeEventListener("keyup", onKey, true);
        screen.removeEventListener("pointerdown", onPointerDown, true);
        screen.removeEventListener("click", onClick, true);
    };
});
// Stops listening: the keys are the browser's again.
EM_JS(void, page_unlisten, (), { Module["quelfarUnlisten"](); });

// Suspends the program until the browser has painted what is on the canvas: the task after the
// next animation frame, or 100 ms when no frame comes (a page that is not shown gets none).
EM_ASYNC_JS(void, await_painted, (), {
    await new Promise(function (resolve) {
        var timer = setTimeout(resolve, 100);
        requestAnimationFrame(function () { setTimeout(function () { clearTimeout(timer); resolve(); }, 0); });
    });
});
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
    // No console to take: the browser never turns Ctrl-C into a signal, so break checking is
    // always off, and the event listeners go when the program ends (exit_process).
    bool can_show_graphics() override { return true; }
    void show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette& palette) override;
    void show_text_screen() override;
    void present(const platform::Framebuffer& framebuffer) override;
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
    [[noreturn]] void exit_process(int status) override;

    // One key event from the page, its code and key in key_code_ / key_text_; true when the
    // lesson takes it (its default is prevented).
    bool on_key(int flags);
    // A tap on the canvas (a finger's or a pen's): the Enter key, so that a phone or a tablet
    // can end the wait.
    bool on_tap();

    // Where the page writes a key event's KeyboardEvent.code and .key.
    static constexpr int key_text_size = 32;
    std::array<char, key_text_size> key_code_{};
    std::array<char, key_text_size> key_text_{};

private:
    // Queues `key` for the next look at the keyboard and wakes the program.
    void arrive(platform::PcKey key);
    // Converts the framebuffer through the palette and shows it; its text is left for later.
    void show(const platform::Framebuffer& framebuffer);
    // Reads the framebuffer's cells into text and puts it in the page.
    void show_text(const platform::Framebuffer& framebuffer);

    WebKeyboard keyboard_{};
    std::vector<platform::PcKey> arrived_{};  // keys that arrived since the last look
    bool showing_graphics_{false};
    std::uint64_t shown_generation_{0};                            // the framebuffer generation on the canvas
    std::array<std::uint32_t, platform::colour_count> rgba_of_{};  // the palette as canvas pixels
    std::string rows_;                                             // the screen's text being put in the page
    const platform::Framebuffer* text_pending_{nullptr};           // shown, its text not yet in the page
};

WebHost::WebHost() {
    page_listen(key_code_.data(), key_text_.data(), key_text_size);
    page_running();
}

// The flags of a key event, as page_listen gives them.
constexpr int key_flag_down = 1;
constexpr int key_flag_shift = 2;
constexpr int key_flag_ctrl = 4;
constexpr int key_flag_alt = 8;
constexpr int key_flag_repeat = 16;
constexpr int key_flag_meta = 32;

bool WebHost::on_key(int flags) {
    const WebKeyEvent key{key_code_.data(),
                          key_text_.data(),
                          (flags & key_flag_shift) != 0,
                          (flags & key_flag_ctrl) != 0,
                          (flags & key_flag_alt) != 0,
                          (flags & key_flag_repeat) != 0,
                          (flags & key_flag_meta) != 0};
    const WebKeyResult result = (flags & key_flag_down) != 0 ? keyboard_.key_down(key) : keyboard_.key_up(key);
    if (result.toggle_fullscreen) page_toggle_fullscreen();
    // A held key's repeats are not new keys: its first press ended the wait or did not. (The
    // key ending one run, still held, must not end the next.)
    if (result.key && !key.repeat) arrive(*result.key);
    // A key the lesson takes has the browser's default prevented.
    return result.taken;
}

bool WebHost::on_tap() {
    arrive(platform::PcKey::from_character('\r'));
    return true;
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

void WebHost::show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette& palette) {
    showing_graphics_ = true;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Bytes R, G, B, A in memory order: a little-endian word.
        const platform::Rgb shown = platform::shown_colour(palette[i]);
        rgba_of_[i] = 0xFF000000U | static_cast<std::uint32_t>(shown.blue) << 16U |
                      static_cast<std::uint32_t>(shown.green) << 8U | static_cast<std::uint32_t>(shown.red);
    }
    // The framebuffer has just been cleared: so is the canvas, until the first present.
    page_clear();
    shown_generation_ = framebuffer.generation();
    text_pending_ = nullptr;
}

void WebHost::show_text_screen() {
    showing_graphics_ = false;
    page_clear();
    text_pending_ = nullptr;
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
    shown_generation_ = framebuffer.generation();
    text_pending_ = &framebuffer;
}

void WebHost::show_text(const platform::Framebuffer& framebuffer) {
    text_pending_ = nullptr;
    rows_.clear();
    for (int row = 0; row < cell_rows; ++row) {
        if (row > 0) rows_.push_back('\n');
        for (int column = 0; column < cell_columns; ++column) {
            append_utf8(rows_, classify_cell(framebuffer, row, column).character);
        }
    }
    page_show_text(rows_.c_str());
}

void WebHost::collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) {
    // About to sleep: the screen's text once its picture is painted. A key that arrives in the
    // meantime is kept, and the program does not sleep. (The framebuffer is the machine's, which
    // outlives the host's every call.)
    if (text_pending_ != nullptr && wait == KeyWait::until_event) {
        await_painted();
        if (text_pending_ != nullptr) show_text(*text_pending_);
    }
    if (arrived_.empty() && buffer.empty() && wait == KeyWait::until_event) await_event();
    // A key that finds the buffer full is lost, as on the PC.
    for (const platform::PcKey key : arrived_) buffer.push(key);
    arrived_.clear();
}

void WebHost::exit_process(int status) {
    text_pending_ = nullptr;
    page_unlisten();
    page_ended(status);
    await_forever();
    std::abort();  // await_forever does not return
}

WebHost& the_web_host() {
    static WebHost host;
    return host;
}

}  // namespace

platform::Host& web_host() { return the_web_host(); }

}  // namespace quelfar::host

// The page's events (page_listen) call in here.
extern "C" EMSCRIPTEN_KEEPALIVE int quelfar_key_event(int flags) {
    return quelfar::host::the_web_host().on_key(flags) ? 1 : 0;
}
extern "C" EMSCRIPTEN_KEEPALIVE int quelfar_tap_event() { return quelfar::host::the_web_host().on_tap() ? 1 : 0; }
