#include "host/console/console_host.hpp"

#include <fcntl.h>
#include <linux/vt.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>

#include "host/console/console_choice.hpp"
#include "host/console/fb_display.hpp"
#include "host/console/kms_display.hpp"
#include "host/console/vt_screen.hpp"
#include "host/posix/console_key.hpp"
#include "host/posix/linux_vt.hpp"
#include "host/posix/signals.hpp"
#include "host/posix/streams.hpp"
#include "host/posix/terminal_modes.hpp"
#include "host/posix/terminal_reader.hpp"

namespace quelfar::host::console {
namespace {

// The kernel's requests to release the VT's display and its giving it back: two real-time
// signals, which the signal owner then notes for the main path instead of ending by them.
int release_signal() { return SIGRTMIN; }
int acquire_signal() { return SIGRTMIN + 1; }

class ConsoleHost;
ConsoleHost* the_host = nullptr;  // for the signal owner's restorer

class ConsoleHost final : public StandardStreamsHost {
public:
    ConsoleHost(int tty_fd, const termios& found, Display& display, const VtScreen& vt)
        : tty_fd_(tty_fd), found_(found), display_(display), vt_(vt) {
        reader_.set_enter_arrives_as_line_feed((raw_modes(found).c_iflag & ICRNL) != 0);
    }

    ~ConsoleHost() override { give_console_back(); }

    // Shows the screen, then waits for the byte without missing a VT switch or a stop, which
    // change what shows meanwhile.
    std::optional<std::uint8_t> read_stdin_byte() override {
        present_now();
        learn_typed_charset();
        for (;;) {
            const int wake_fd = signal_wake_fd();
            std::array<pollfd, 2> watched{{{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
            const int ready = ::poll(watched.data(), wake_fd >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && (watched[1].revents & POLLIN) != 0) act_on_signals();
            if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) break;
        }
        return read_stdin_byte_blocking();
    }

    // Every putting back is async-signal-safe: the signals end the program in their handlers.
    void take_console() override {
        install_signal_owner(OutsideEnding::in_handler);
        take_vt_switch_signals(release_signal(), acquire_signal());
        guard_terminal(tty_fd_, found_);
        the_host = this;
        register_restorer(SignalRestorer{&put_back_in_handler, &leave_for_stop, nullptr, &take_after_continue},
                          RestorerSlot::display);
        set_raw_modes(true);
        raw_ = true;
    }

    void give_console_back() override {
        leave_graphics();
        display_.close();
        vt_.end_watcher(true);
        if (raw_) (void)reader_.give_back(tty_fd_);
        put_terminal_back();
        raw_ = false;
        take_vt_switch_signals(0, 0);
        retire_signal_owner();
    }

    bool can_show_graphics() override { return true; }

    platform::TextScreen text_screen_found() override {
        platform::TextScreen screen;
        if (winsize ws{}; ::ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            screen.columns = ws.ws_col;
            screen.rows = ws.ws_row;
        }
        return screen;
    }

    // The display shows the buffer from the first present on, with its first picture: the screen
    // cleared now would be one more frame, black, before the lesson's.
    void show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette& palette) override {
        framebuffer_ = &framebuffer;
        colours_ = xrgb_palette(palette);
        wanted_ = true;
        holding_ = display_.take();
        drawn_ = false;
    }

    void show_text_screen() override { leave_graphics(); }

    void present(const platform::Framebuffer& framebuffer) override {
        act_on_signals();
        if (!wanted_ || !holding_ || display_.pixels() == nullptr) return;
        // A screen drawn on where it shows is drawn only once the console draws nothing on it.
        if (!in_graphics_ && display_.drawn_on_screen()) {
            take_vt();
            if (!in_graphics_ || !holding_) return;
        }
        if (drawn_ && framebuffer.generation() == shown_generation_) return;
        draw_picture(framebuffer, colours_, display_.pixels(), display_.width(), display_.height(), display_.pitch());
        shown_generation_ = framebuffer.generation();
        drawn_ = true;
        if (display_.showing()) {
            display_.flush();
            return;
        }
        // A stop's handler, which gives the display up, comes before or after, not in between.
        const SignalsHeld held;
        holding_ = display_.show();
        if (holding_ && !in_graphics_) take_vt();
    }

    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override {
        act_on_signals();
        learn_typed_charset();
        if (console_.collect(buffer, reader_, tty_fd_, signal_wake_fd(), wait)) act_on_signals();
    }

private:
    // How the VT's typed bytes are encoded (its keyboard mode, the locale): learnt before the
    // first key is read, once the screen has been shown.
    void learn_typed_charset() {
        if (charset_known_) return;
        reader_.set_charset(vt_typed_charset(vt_keyboard_mode(tty_fd_), locale_charset()));
        charset_known_ = true;
    }

    // Once the first picture shows (before it is drawn, on the framebuffer device): the watcher,
    // then KD_GRAPHICS and VT_PROCESS. Until the VT's modes change there is nothing of the
    // console's to put back but the CRTC, which the card puts back by itself when the process
    // ends, a kill included; from the first change on, the watcher puts the modes back. A switch
    // to another VT before VT_PROCESS took effect leaves the display to that VT until the kernel
    // gives this one back.
    void take_vt() {
        if (!vt_.start_watcher() || !vt_.enter_graphics(release_signal(), acquire_signal())) {
            leave_graphics();
            return;
        }
        in_graphics_ = true;
        if (!vt_.active()) {
            const SignalsHeld held;
            display_.release();
            holding_ = false;
        }
    }

    // The display given up and the VT's modes put back: the console shows its text again.
    void leave_graphics() {
        wanted_ = false;
        const SignalsHeld held;
        display_.release();
        vt_.put_back();
        in_graphics_ = false;
        holding_ = false;
    }

    // Acts on what the signal handlers noted: the kernel's release and acquire requests, and a
    // continue after a stop (after_continue has taken the VT again); what shows is drawn again in
    // full, and the display shows it once drawn.
    void act_on_signals() {
        const SignalEvents events = take_signal_events();
        if (events.vt_release) {
            const SignalsHeld held;
            display_.release();
            holding_ = false;
            // A release signal that no switch asked for (sent by another process): the display
            // is taken again at once.
            if (!vt_.allow_release() && in_graphics_) {
                holding_ = display_.take();
                drawn_ = false;
            }
        }
        if (events.vt_acquire) {
            vt_.acknowledge_acquire();
            // Only while the VT shows: a release noted with the acquire, taken first above, has
            // let the console switch away again already.
            if (in_graphics_) holding_ = vt_.active() && display_.take();
            drawn_ = false;
        }
        if (events.continued) drawn_ = false;
        if (events.vt_release || events.vt_acquire || events.continued) present_now();
    }

    void present_now() {
        if (framebuffer_ != nullptr && wanted_) present(*framebuffer_);
    }

    // The signal owner's restorer (RestorerSlot::display), in a handler: the CRTC found, master
    // dropped, the VT's modes; the watcher left to end by itself.
    static void put_back_in_handler() {
        if (the_host == nullptr) return;
        the_host->display_.release();
        the_host->vt_.put_back();
        the_host->vt_.end_watcher(false);
    }
    // Before a stop: the console as found, until the program continues.
    static void leave_for_stop() {
        if (the_host == nullptr) return;
        the_host->display_.release();
        the_host->vt_.put_back();
        the_host->in_graphics_ = false;
        the_host->holding_ = false;
    }
    // On the main path once continued: the VT taken again where the screen was showing, and the
    // display where the VT is the one shown (else when the kernel gives it back). Stopped before
    // its first picture showed, the run takes the VT with that picture, as at the start.
    static void take_after_continue() {
        ConsoleHost* host = the_host;
        if (host == nullptr || !host->wanted_ || host->in_graphics_) return;
        if (host->vt_.watching()) {
            if (!host->vt_.enter_graphics(release_signal(), acquire_signal())) return;
            host->in_graphics_ = true;
        }
        host->holding_ = host->vt_.active() && host->display_.take();
        host->drawn_ = false;
    }

    int tty_fd_;
    termios found_;
    Display& display_;
    VtScreen vt_;
    const platform::Framebuffer* framebuffer_{nullptr};
    std::array<std::uint32_t, platform::colour_count> colours_{};
    std::uint64_t shown_generation_{0};
    bool drawn_{false};                 // the buffer holds shown_generation_
    volatile bool wanted_{false};       // the run shows its screen (not the text screen)
    volatile bool in_graphics_{false};  // the VT is in KD_GRAPHICS and VT_PROCESS
    volatile bool holding_{false};      // the display shows the buffer
    bool raw_{false};
    bool charset_known_{false};
    TerminalKeyReader reader_{};
    ConsoleKey console_{};
};

// The VT that the console shows, 0 where it does not say.
unsigned active_vt(int tty_fd) {
    vt_stat state{};
    return ::ioctl(tty_fd, VT_GETSTATE, &state) == 0 ? state.v_active : 0U;
}

}  // namespace

platform::Host* open_console_host() {
    static ConsoleHost* opened = nullptr;
    if (opened != nullptr) return opened;

    const int fd = above_standard_streams(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) return nullptr;
    ConsoleFacts facts;
    facts.vt = vt_of_terminal(fd);
    termios found{};
    VtScreen vt;
    if (facts.vt) facts.active_vt = active_vt(fd);
    if (!facts.vt || facts.active_vt != *facts.vt || ::tcgetattr(fd, &found) != 0 || !vt.find(fd)) {
        ::close(fd);
        return nullptr;
    }
    static KmsDisplay kms;
    static FbDisplay fb;
    CardFacts card;
    (void)kms.open(card);
    facts.card_exists = card.card_exists;
    facts.card_open_error = card.card_open_error;
    facts.master = card.master;
    facts.display_found = card.display_found;
    if (!facts.card_exists) facts.framebuffer_device = fb.open();
    const ConsoleWay way = console_way(facts);
    if (way != ConsoleWay::kms && way != ConsoleWay::fbdev) {
        kms.close();
        fb.close();
        ::close(fd);
        return nullptr;
    }
    static ConsoleHost host(fd, found, way == ConsoleWay::kms ? static_cast<Display&>(kms) : fb, vt);
    opened = &host;
    return opened;
}

}  // namespace quelfar::host::console
