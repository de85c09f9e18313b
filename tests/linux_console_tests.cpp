// The Linux console: which devices are its VTs, and how the terminal host shows its screen there
// (the sequences that enter and leave it, the set keys arrive in).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/kd.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vterm.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/terminal/linux_console.hpp"

namespace quelfar::testing {
namespace {

using host::TerminalCharset;

TEST(LinuxConsole, OnlyTheNumberedVtsAreTheConsole) {
    struct Device {
        const char* name;
        mode_t mode;
        unsigned major_number;
        unsigned minor_number;
        bool vt;
    };
    const Device cases[] = {
        {"/dev/tty1", S_IFCHR, 4, 1, true},     {"/dev/tty63", S_IFCHR, 4, 63, true},
        {"/dev/tty0", S_IFCHR, 4, 0, false},    {"/dev/ttyS0", S_IFCHR, 4, 64, false},
        {"/dev/tty", S_IFCHR, 5, 0, false},     {"/dev/console", S_IFCHR, 5, 1, false},
        {"/dev/pts/1", S_IFCHR, 136, 1, false}, {"a block device 4:1", S_IFBLK, 4, 1, false},
        {"a file", S_IFREG, 0, 0, false},
    };
    for (const Device& d : cases)
        EXPECT_EQ(host::is_linux_vt(d.mode, makedev(d.major_number, d.minor_number)), d.vt) << d.name;
}

// A pseudo-terminal is never the console, whatever TERM says (TERM=linux over ssh): its
// emulator has an alternate screen.
TEST(LinuxConsole, APseudoTerminalOrAFileIsNotTheConsole) {
    int controller = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(host::find_linux_console(terminal, TerminalCharset::utf8).has_value());
    ::close(controller);
    ::close(terminal);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(host::find_linux_console(null, TerminalCharset::utf8).has_value());
    ::close(null);
}

constexpr std::string_view select_8bit = "\x1b%@";

TEST(LinuxConsole, TheKeyboardModeSaysHowKeysArriveAndTheModeFoundGoesBack) {
    struct Case {
        const char* what;
        int keyboard_mode;
        std::optional<bool> shows_utf8;  // the console's mode, where it could be read
        TerminalCharset locale;
        TerminalCharset typed;
        bool back_to_8bit;
    };
    constexpr std::optional<bool> unread;
    const Case cases[] = {
        {"unicode keyboard, UTF-8 locale", K_UNICODE, unread, TerminalCharset::utf8, TerminalCharset::utf8, false},
        {"unicode keyboard, C locale", K_UNICODE, unread, TerminalCharset::ascii, TerminalCharset::utf8, false},
        {"8-bit keyboard, Latin-9 locale", K_XLATE, unread, TerminalCharset::latin9, TerminalCharset::latin9, true},
        {"8-bit keyboard, C locale", K_XLATE, unread, TerminalCharset::ascii, TerminalCharset::ascii, true},
        {"8-bit keyboard, UTF-8 locale", K_XLATE, unread, TerminalCharset::utf8, TerminalCharset::latin1, true},
        {"raw keyboard", K_RAW, unread, TerminalCharset::latin1, TerminalCharset::latin1, false},
        {"keyboard not known", -1, unread, TerminalCharset::utf8, TerminalCharset::utf8, false},
        // The mode read from the console outweighs the keyboard's.
        {"8-bit keyboard on a UTF-8 console", K_XLATE, true, TerminalCharset::utf8, TerminalCharset::latin1, false},
        {"unicode keyboard on an 8-bit console", K_UNICODE, false, TerminalCharset::ascii, TerminalCharset::utf8, true},
        {"8-bit console, keyboard not known", -1, false, TerminalCharset::ascii, TerminalCharset::ascii, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const host::LinuxConsole vt = host::linux_console_of(c.keyboard_mode, c.shows_utf8, c.locale);
        EXPECT_EQ(vt.typed, c.typed);
        // UTF-8 is selected first of all, before anything is drawn.
        EXPECT_TRUE(vt.screen.enter.starts_with("\x1b%G"));
        // The 8-bit mode comes back last, after the bytes that clear the screen.
        EXPECT_EQ(vt.screen.leave.ends_with(select_8bit), c.back_to_8bit);
        EXPECT_EQ(vt.screen.leave.find(select_8bit) == std::string_view::npos, !c.back_to_8bit);
    }
}

// A terminal emulator, fed a screen full of coloured text with the cursor hidden somewhere, then
// what leaving writes: every cell blank in the default colours, the cursor at the top left and
// shown, and what is written next in the default colours.
class LeftScreen {
public:
    LeftScreen() : vterm_(vterm_new(rows, columns)) {
        vterm_set_utf8(vterm_, 1);
        screen_ = vterm_obtain_screen(vterm_);
        vterm_screen_reset(screen_, 1);
        vterm_screen_set_callbacks(screen_, &callbacks, this);
    }
    ~LeftScreen() { vterm_free(vterm_); }
    LeftScreen(const LeftScreen&) = delete;
    LeftScreen& operator=(const LeftScreen&) = delete;

    void write(std::string_view bytes) { vterm_input_write(vterm_, bytes.data(), bytes.size()); }

    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        return cell;
    }
    VTermPos cursor() const {
        VTermPos position{};
        vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
        return position;
    }
    bool cursor_shown() const { return cursor_shown_; }

    static constexpr int rows = 50;
    static constexpr int columns = 160;

private:
    static int on_property(VTermProp property, VTermValue* value, void* user) {
        if (property == VTERM_PROP_CURSORVISIBLE) static_cast<LeftScreen*>(user)->cursor_shown_ = value->boolean != 0;
        return 1;
    }
    static constexpr VTermScreenCallbacks callbacks{nullptr, nullptr, nullptr, &on_property,
                                                    nullptr, nullptr, nullptr, nullptr};
    VTerm* vterm_;
    VTermScreen* screen_{nullptr};
    bool cursor_shown_{true};
};

TEST(LinuxConsole, LeavingEmptiesTheScreenWithTheCursorHomeAndTheColoursReset) {
    for (const int keyboard_mode : {K_UNICODE, K_XLATE}) {
        SCOPED_TRACE(keyboard_mode);
        const host::LinuxConsole vt = host::linux_console_of(keyboard_mode, std::nullopt, TerminalCharset::utf8);
        LeftScreen s;
        s.write(vt.screen.enter);
        EXPECT_FALSE(s.cursor_shown());
        std::string lesson = "\x1b[1;33;44m";
        for (int row = 1; row <= LeftScreen::rows; ++row)
            lesson += "\x1b[" + std::to_string(row) + ";1H" + std::string(LeftScreen::columns, 'x');
        lesson += "\x1b[17;42H";
        s.write(lesson);
        ASSERT_EQ(s.cell(10, 10).chars[0], static_cast<uint32_t>('x'));

        s.write(vt.screen.leave);
        EXPECT_TRUE(s.cursor_shown());
        EXPECT_EQ(s.cursor().row, 0);
        EXPECT_EQ(s.cursor().col, 0);
        int written = 0;
        for (int row = 0; row < LeftScreen::rows; ++row) {
            for (int column = 0; column < LeftScreen::columns; ++column) {
                const VTermScreenCell c = s.cell(row, column);
                if (c.chars[0] != 0 || !VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) ++written;
            }
        }
        EXPECT_EQ(written, 0) << "cells not blank in the default background";
        s.write("y");
        const VTermScreenCell next = s.cell(0, 0);
        EXPECT_EQ(next.chars[0], static_cast<uint32_t>('y'));
        EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&next.fg));
        EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&next.bg));
        EXPECT_EQ(next.attrs.bold, 0u);
    }
}

}  // namespace
}  // namespace quelfar::testing
