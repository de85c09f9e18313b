// Drives the terminal renderer with arbitrary framebuffers on terminals of arbitrary sizes, and
// reads what it sends back through the terminal emulator of the end-to-end tests.
//
// The input: the terminal's columns (1-200) and rows (1-100), then drawing operations on a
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
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

TerminalSize read_size(Reader& in) { return TerminalSize{1 + in.byte() % 200, 1 + in.byte() % 100}; }

// The palette index that the emulator reports for a PC colour selected by its SGR parameter.
int emulator_index(int sgr) {
    if (sgr >= 100) return sgr - 100 + 8;
    if (sgr >= 90) return sgr - 90 + 8;
    return sgr >= 40 ? sgr - 40 : sgr - 30;
}

// Draws until the end of the input or of the first frame; whether the first frame ended.
bool draw(Reader& in, Framebuffer& fb) {
    while (!in.done()) {
        switch (in.byte() % 5) {
            case 0: {
                const int x = in.below(platform::screen_width_px);
                const int y = in.below(platform::screen_height_px);
                const int right = std::min(platform::screen_width_px, x + 1 + in.below(200));
                const int bottom = std::min(platform::screen_height_px, y + 1 + in.below(100));
                const std::uint8_t c = in.colour();
                for (int py = y; py < bottom; ++py) {
                    for (int px = x; px < right; ++px) fb.set_pixel(px, py, c);
                }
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
                break;
            }
            case 3: {
                const int x = in.below(platform::screen_width_px);
                const int y = in.below(platform::screen_height_px);
                fb.set_pixel(x, y, in.colour());
                break;
            }
            default: return true;
        }
    }
    return false;
}

// What classify_cell gives for every cell of the screen, worked out once per frame for both
// checks. A cell whose pixels are all of one colour is looked up from the same classification of
// a cell of that colour, made once: most cells of a fuzzed screen are such cells, and classifying
// each of them again is most of the time that a run takes.
class Looks {
public:
    explicit Looks(const Framebuffer& fb) {
        for (int row = 0; row < host::cell_rows; ++row) {
            for (int column = 0; column < host::cell_columns; ++column) {
                const int colour = uniform_colour(fb, row, column);
                looks_[static_cast<std::size_t>(row) * host::cell_columns + static_cast<std::size_t>(column)] =
                    colour < 0 ? host::classify_cell(fb, row, column) : uniform_look(colour);
            }
        }
    }
    const CellLook& at(int row, int column) const {
        return looks_[static_cast<std::size_t>(row) * host::cell_columns + static_cast<std::size_t>(column)];
    }

private:
    // The colour of every pixel of the cell, or -1 where they differ: each of its rows of 8
    // pixels read as one word, which the instrumentation sees as one comparison, not eight.
    static int uniform_colour(const Framebuffer& fb, int row, int column) {
        static_assert(host::cell_width_px == sizeof(std::uint64_t));
        const std::uint8_t* top = fb.pixels().data() +
                                  static_cast<std::size_t>(row * host::cell_height_px) * platform::screen_width_px +
                                  static_cast<std::size_t>(column * host::cell_width_px);
        std::uint64_t word = 0;
        std::memcpy(&word, top, sizeof word);
        if (word != top[0] * std::uint64_t{0x0101010101010101}) return -1;
        for (int y = 1; y < host::cell_height_px; ++y) {
            std::uint64_t next = 0;
            std::memcpy(&next, top + static_cast<std::size_t>(y) * platform::screen_width_px, sizeof next);
            if (next != word) return -1;
        }
        return top[0];
    }
    // classify_cell of a cell all of `colour`, made once per colour.
    static const CellLook& uniform_look(int colour) {
        static const std::array<CellLook, 16> looks = [] {
            std::array<CellLook, 16> made{};
            static Framebuffer plain;
            for (std::uint8_t c = 0; c < 16; ++c) {
                for (int y = 0; y < host::cell_height_px; ++y) {
                    for (int x = 0; x < host::cell_width_px; ++x) plain.set_pixel(x, y, c);
                }
                made[c] = host::classify_cell(plain, 0, 0);
            }
            return made;
        }();
        return looks[static_cast<std::size_t>(colour)];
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
// shows the slanted forms of <= and >=).
char32_t dec_line_character(char byte) {
    // clang-format off
    constexpr std::pair<char, char32_t> table[] = {
        {'j', U'\u2518'}, {'k', U'\u2510'}, {'l', U'\u250C'}, {'m', U'\u2514'}, {'n', U'\u253C'},
        {'q', U'\u2500'}, {'t', U'\u251C'}, {'u', U'\u2524'}, {'v', U'\u2534'}, {'w', U'\u252C'},
        {'x', U'\u2502'}, {'a', U'\u2592'}, {'f', U'\u00B0'}, {'g', U'\u00B1'}, {'~', U'\u00B7'},
        {'y', U'\u2A7D'}, {'z', U'\u2A7E'}, {'{', U'\u03C0'}, {'|', U'\u2260'}, {'}', U'\u00A3'},
    };
    // clang-format on
    for (const auto& [b, ch] : table) {
        if (b == byte) return ch;
    }
    return 0;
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

// Draws the frame for an ASCII terminal, checks it, and checks that the set is ASCII after it.
void render_ascii(const Framebuffer& fb, const Looks& looks, TerminalSize terminal, TerminalFrame& shown,
                  TerminalScreen& screen) {
    const std::string bytes = host::render_frame(fb, terminal, shown, host::TerminalCharset::ascii);
    screen.feed(bytes);
    check_ascii_screen(looks, bytes, screen);
    if (shown.line_drawing) fault("the DEC line set is left selected", 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static Framebuffer fb;
    fb.clear(0);
    Reader in(data, size);
    TerminalSize terminal = read_size(in);
    TerminalScreen screen(terminal.columns, terminal.rows);
    TerminalFrame shown;
    TerminalScreen ascii_screen(terminal.columns, terminal.rows);
    TerminalFrame ascii_shown;

    // One terminal a run, UTF-8 or ASCII, as the input's last byte says: each render is most of
    // a run's time, and the fuzzer reaches both sets either way.
    const bool ascii = (data[size - 1] & 1U) != 0;
    const auto render = [&](const Looks& looks) {
        if (ascii) {
            render_ascii(fb, looks, terminal, ascii_shown, ascii_screen);
        } else {
            screen.feed(host::render_frame(fb, terminal, shown));
            check_screen(looks, shown, screen);
        }
    };

    const bool second_frame = draw(in, fb);
    const Looks first_looks(fb);
    render(first_looks);

    if (second_frame) {
        if (in.byte() % 2 == 1) {
            terminal = read_size(in);
            screen.resize(terminal.columns, terminal.rows);
            ascii_screen.resize(terminal.columns, terminal.rows);
        }
        draw(in, fb);
        const Looks second_looks(fb);
        render(second_looks);
    }

    if (!ascii && !host::render_frame(fb, terminal, shown).empty()) fault("an unchanged frame sends bytes", 0, 0);
    if (ascii && !host::render_frame(fb, terminal, ascii_shown, host::TerminalCharset::ascii).empty()) {
        fault("an unchanged ASCII frame sends bytes", 0, 0);
    }
    return 0;
}
