// Drives the terminal renderer with arbitrary framebuffers on terminals of arbitrary sizes, and
// reads what it sends back through the terminal emulator of the end-to-end tests.
//
// The input: the terminal's columns (1-96) and rows (1-40), then drawing operations on a
// black screen, each an operation byte and its arguments (values past the input's end are 0):
//   0 a filled rectangle, 1 a glyph of the font in two colours on a character cell,
//   2 a cell of noise (a row mask per pixel row, in up to three colours), 3 a pixel,
//   4 the end of the first frame: the operations after it change the picture for a second frame,
//     drawn for a new size when the byte after it is odd.
//
// Each run draws for one terminal: a UTF-8 one, or an ASCII one where the input's last byte is
// odd. Checked on every run, after the first frame and again after the second:
//   - UTF-8: every cell that the emulator shows inside the 80 x 30 of the screen holds the
//     character that classify_cell gives for that cell, on its background colour and, unless
//     blank, in its foreground colour; every cell beyond them is a blank in the terminal's own
//     colours; and the renderer's record of what the terminal shows is those looks;
//   - ASCII: the frames are ASCII bytes only, and show each cell as encode_character gives it
//     (lines in DEC line drawing, a full block as a blank in its colour), with the terminal's
//     own set in place after each frame;
//   - rendering a frame that did not change sends nothing.
//
// For speed: the expected looks are classified again only in the cells that a frame's drawing
// touched, the emulators of the last few sizes are kept and reset between runs rather than made
// anew, and this file's checks are built without comparison tracing (CMakeLists.txt), so that
// the fuzzer's hooks are spent on the renderer and classify_cell.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "host/common/terminal_render.hpp"
#include "platform/font_cp437.hpp"
#include "platform/screen.hpp"
#include "tests/support/pty_session.hpp"

namespace {

using quelfar::host::CellLook;
using quelfar::host::TerminalFrame;
using quelfar::host::TerminalSize;
using quelfar::platform::Framebuffer;
using quelfar::testing::TerminalScreen;
namespace host = quelfar::host;
namespace platform = quelfar::platform;

[[noreturn]] void fault(const char* what, int row, int column, long expected = 0, long shown = 0) {
    (void)std::fprintf(stderr, "terminal_render_fuzz: %s at row %d column %d: expected %ld, shown %ld\n", what, row,
                       column, expected, shown);
    std::abort();
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int below(int n) { return (byte() | (byte() << 8)) % n; }
    std::uint8_t colour() { return static_cast<std::uint8_t>(byte() & 15); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_{0};
};

// The renderer draws the 80 x 30 cells that fit and leaves the rest blank: a terminal of up to
// 96 x 40 is narrower, as wide, or wider than the screen in each direction, with room beyond it
// to show a stray cell, while its emulator stays small enough to be remade quickly on a resize.
TerminalSize read_size(Reader& in) {
    return TerminalSize{1 + in.byte() % (host::cell_columns + 16), 1 + in.byte() % (host::cell_rows + 10)};
}

// The palette index that the emulator reports for a PC colour selected by its SGR parameter.
int emulator_index(int sgr) {
    if (sgr >= 100) return sgr - 100 + 8;
    if (sgr >= 90) return sgr - 90 + 8;
    return sgr >= 40 ? sgr - 40 : sgr - 30;
}

// The cells that a frame's drawing touched, so that only they are classified again.
using Touched = std::array<bool, static_cast<std::size_t>(host::cell_rows) * host::cell_columns>;

std::size_t cell_index(int row, int column) {
    return static_cast<std::size_t>(row) * host::cell_columns + static_cast<std::size_t>(column);
}

void touch_pixels(Touched& touched, int left, int top, int right, int bottom) {  // right, bottom exclusive
    for (int row = top / host::cell_height_px; row <= (bottom - 1) / host::cell_height_px; ++row) {
        for (int column = left / host::cell_width_px; column <= (right - 1) / host::cell_width_px; ++column) {
            touched[cell_index(row, column)] = true;
        }
    }
}

// Draws until the end of the input or of the first frame; whether the first frame ended.
bool draw(Reader& in, Framebuffer& fb, Touched& touched) {
    while (!in.done()) {
        switch (in.byte() % 5) {
            case 0: {
                const int x = in.below(platform::screen_width_px);
                const int y = in.below(platform::screen_height_px);
                const int right = std::min(platform::screen_width_px, x + 1 + in.below(200));
                const int bottom = std::min(platform::screen_height_px, y + 1 + in.below(100));
                const std::uint8_t c = in.colour();
                for (int py = y; py < bottom; ++py) {
                    const auto line =
                        fb.drawable_pixels().begin() + static_cast<std::ptrdiff_t>(py) * platform::screen_width_px;
                    std::fill(line + x, line + right, c);
                }
                touch_pixels(touched, x, y, right, bottom);
                break;
            }
            case 1: {
                const int row = in.byte() % host::cell_rows;
                const int column = in.byte() % host::cell_columns;
                const platform::Glyph& glyph = platform::font_cp437[in.byte()];
                const std::uint8_t fg = in.colour();
                const std::uint8_t bg = in.colour();
                for (int y = 0; y < host::cell_height_px; ++y) {
                    for (int x = 0; x < host::cell_width_px; ++x) {
                        const bool set = (glyph[static_cast<std::size_t>(y)] & (0x80U >> x)) != 0;
                        fb.set_pixel(column * host::cell_width_px + x, row * host::cell_height_px + y, set ? fg : bg);
                    }
                }
                touched[cell_index(row, column)] = true;
                break;
            }
            case 2: {
                const int row = in.byte() % host::cell_rows;
                const int column = in.byte() % host::cell_columns;
                const std::uint8_t colours[3] = {in.colour(), in.colour(), in.colour()};
                for (int y = 0; y < host::cell_height_px; ++y) {
                    const std::uint8_t mask = in.byte();
                    for (int x = 0; x < host::cell_width_px; ++x) {
                        // Set pixels in the first colour, the others alternating between the two others.
                        const std::uint8_t c = (mask & (0x80U >> x)) ? colours[0] : colours[1 + ((x + y) & 1)];
                        fb.set_pixel(column * host::cell_width_px + x, row * host::cell_height_px + y, c);
                    }
                }
                touched[cell_index(row, column)] = true;
                break;
            }
            case 3: {
                const int x = in.below(platform::screen_width_px);
                const int y = in.below(platform::screen_height_px);
                fb.set_pixel(x, y, in.colour());
                touch_pixels(touched, x, y, x + 1, y + 1);
                break;
            }
            default: return true;
        }
    }
    return false;
}

// What classify_cell gives for every cell of the screen, kept up to date frame by frame: the
// cells that a frame's drawing touched are classified again, and every other cell keeps its look
// (at first that of a cell of the cleared screen, classified once).
class Looks {
public:
    Looks() { looks_.fill(blank_look()); }
    void update(const Framebuffer& fb, Touched& touched) {
        for (int row = 0; row < host::cell_rows; ++row) {
            for (int column = 0; column < host::cell_columns; ++column) {
                if (!touched[cell_index(row, column)]) continue;
                looks_[cell_index(row, column)] = host::classify_cell(fb, row, column);
                touched[cell_index(row, column)] = false;
            }
        }
    }
    const CellLook& at(int row, int column) const { return looks_[cell_index(row, column)]; }

private:
    static CellLook blank_look() {
        static const CellLook look = [] {
            static Framebuffer cleared;
            cleared.clear(0);
            return host::classify_cell(cleared, 0, 0);
        }();
        return look;
    }

    std::array<CellLook, static_cast<std::size_t>(host::cell_rows) * host::cell_columns> looks_{};
};

void check_screen(const Looks& looks, const TerminalFrame& shown, const TerminalScreen& screen) {
    for (int row = 0; row < screen.rows(); ++row) {
        for (int column = 0; column < screen.columns(); ++column) {
            const TerminalScreen::Cell cell = screen.cell(row, column);
            if (row >= host::cell_rows || column >= host::cell_columns) {
                if (cell.character != U' ' || cell.background != TerminalScreen::Cell::default_colour) {
                    fault("a cell beyond the screen is not blank", row, column);
                }
                continue;
            }
            const CellLook& look = looks.at(row, column);
            const auto index = static_cast<std::size_t>(row) * host::cell_columns + static_cast<std::size_t>(column);
            if (shown.cells[index] != look) {
                fault("the record of the terminal differs from the frame", row, column);
            }
            if (cell.character != look.character) fault("wrong character", row, column, look.character, cell.character);
            const int background = emulator_index(host::ansi_background(look.background));
            if (cell.background != background) fault("wrong background", row, column, background, cell.background);
            const int foreground = emulator_index(host::ansi_foreground(look.foreground));
            if (look.character != U' ' && cell.foreground != foreground) {
                fault("wrong foreground", row, column, foreground, cell.foreground);
            }
        }
    }
}

// The character that the emulator shows for byte `byte` of the DEC Special Graphics set (libvterm
// shows the slanted forms of <= and >=), or 0; looked up in a table made once.
char32_t dec_line_character(char byte) {
    static const std::array<char32_t, 128> characters = [] {
        // clang-format off
        constexpr std::pair<char, char32_t> table[] = {
            {'j', U'\u2518'}, {'k', U'\u2510'}, {'l', U'\u250C'}, {'m', U'\u2514'}, {'n', U'\u253C'},
            {'q', U'\u2500'}, {'t', U'\u251C'}, {'u', U'\u2524'}, {'v', U'\u2534'}, {'w', U'\u252C'},
            {'x', U'\u2502'}, {'a', U'\u2592'}, {'f', U'\u00B0'}, {'g', U'\u00B1'}, {'~', U'\u00B7'},
            {'y', U'\u2A7D'}, {'z', U'\u2A7E'}, {'{', U'\u03C0'}, {'|', U'\u2260'}, {'}', U'\u00A3'},
        };
        // clang-format on
        std::array<char32_t, 128> made{};
        for (const auto& [b, ch] : table) made[static_cast<std::size_t>(b)] = ch;
        return made;
    }();
    const auto index = static_cast<unsigned char>(byte);
    return index < characters.size() ? characters[index] : 0;
}

void check_ascii_screen(const Looks& looks, const std::string& bytes, TerminalScreen& screen) {
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) >= 0x80)
            fault("a byte beyond ASCII", 0, 0, static_cast<unsigned char>(byte));
    }
    const int rows = std::min(screen.rows(), host::cell_rows);
    const int columns = std::min(screen.columns(), host::cell_columns);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const CellLook& look = looks.at(row, column);
            const host::EncodedCharacter e = host::encode_character(host::TerminalCharset::ascii, look.character);
            const TerminalScreen::Cell cell = screen.cell(row, column);
            char32_t expected = static_cast<char32_t>(static_cast<unsigned char>(e.byte));
            if (e.set == host::EncodedCharacter::Set::lines) expected = dec_line_character(e.byte);
            if (e.set == host::EncodedCharacter::Set::blank) {
                expected = U' ';
                const int background = emulator_index(host::ansi_background(look.foreground));
                if (cell.background != background)
                    fault("wrong colour of a block", row, column, background, cell.background);
            }
            if (cell.character != expected) fault("wrong ASCII character", row, column, expected, cell.character);
        }
    }
}

// An emulator of `terminal`'s size in the state of a just-made one. Making one, and resizing one,
// is a large part of a run's time, so the last few sizes' emulators are kept and reset instead.
TerminalScreen& fresh_screen(TerminalSize terminal) {
    static std::array<std::unique_ptr<TerminalScreen>, 16> kept;
    static std::array<std::uint64_t, 16> last_used{};
    static std::uint64_t runs = 0;
    ++runs;
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] && kept[i]->columns() == terminal.columns && kept[i]->rows() == terminal.rows) {
            chosen = i;
            break;
        }
        if (last_used[i] < last_used[chosen]) chosen = i;  // else the least recently used
    }
    if (!kept[chosen]) {
        kept[chosen] = std::make_unique<TerminalScreen>(terminal.columns, terminal.rows);
    } else if (kept[chosen]->columns() != terminal.columns || kept[chosen]->rows() != terminal.rows) {
        kept[chosen]->resize(terminal.columns, terminal.rows);
    }
    last_used[chosen] = runs;
    TerminalScreen& screen = *kept[chosen];
    screen.feed(
        "\x1b"
        "c");  // a full reset: modes, character sets, colours, cursor, and every cell erased
    return screen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static Framebuffer fb;
    fb.clear(0);
    Reader in(data, size);
    TerminalSize terminal = read_size(in);
    TerminalScreen& screen = fresh_screen(terminal);
    TerminalFrame shown;
    Looks looks;
    Touched touched{};

    // One terminal a run, UTF-8 or ASCII, as the input's last byte says: each render is most of
    // a run's time, and the fuzzer reaches both sets either way.
    const bool ascii = (data[size - 1] & 1U) != 0;
    const host::TerminalCharset charset = ascii ? host::TerminalCharset::ascii : host::TerminalCharset::utf8;
    const auto render = [&] {
        looks.update(fb, touched);
        const std::string bytes = host::render_frame(fb, terminal, shown, charset);
        screen.feed(bytes);
        if (ascii) {
            check_ascii_screen(looks, bytes, screen);
            if (shown.line_drawing) fault("the DEC line set is left selected", 0, 0);
        } else {
            check_screen(looks, shown, screen);
        }
    };

    const bool second_frame = draw(in, fb, touched);
    render();

    if (second_frame) {
        if (in.byte() % 2 == 1) {
            terminal = read_size(in);
            screen.resize(terminal.columns, terminal.rows);
        }
        draw(in, fb, touched);
        render();
    }

    if (!host::render_frame(fb, terminal, shown, charset).empty()) {
        fault(ascii ? "an unchanged ASCII frame sends bytes" : "an unchanged frame sends bytes", 0, 0);
    }
    return 0;
}
