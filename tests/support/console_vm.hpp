// A Linux console in a virtual machine, for end-to-end tests of what the program shows on a VT:
// qemu under TCG booting a Debian kernel with an initramfs of busybox, the program and its
// libraries (tests/console/console_vm_initrd.sh makes it, the guest runs tests/console/
// guest_init.sh), the display on bochs (-vga std) or virtio-gpu (-vga virtio) with fbcon on it;
// the options say what of the display the program finds (ConsoleDisplay). The test talks to the guest
// over the serial line (shell lines in, markers out) and to qemu over QMP (screendump, send-key).
//
//   ConsoleVm vm;                                    boots, or says why not (failure())
//   auto pid = vm.start_on_tty1("env LANG=C quelfar");   tty1 as its controlling terminal
//   vm.await_sleep(*pid);                            asleep in its wait with no time limit
//   auto screen = vm.screen();                       /dev/vcsa1 and /dev/vcsu1 read back
//   vm.send_keys({"a"});  vm.wait_exit()             a key, then its exit status
//
// Every wait waits for the guest's word and is bounded; what the serial line said is in the
// failure messages. The VM's files are in build/console-vm/runs/, removed with it; its sockets
// are abstract ones, named for the test's process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quelfar::testing {

// The console's cells as the guest reads them back: the text from /dev/vcsu1 (one Unicode
// character a cell; in the console's 8-bit mode, the glyphs of /dev/vcsa1), the colours from /dev/vcsa1 (foreground in
// the low nibble, background in the high one), and the cursor from vcsa's header.
struct ConsoleScreen {
    int rows{0};
    int columns{0};
    int cursor_row{0};
    int cursor_column{0};
    std::vector<char32_t> text;         // rows * columns, row by row
    std::vector<std::uint8_t> colours;  // rows * columns

    std::size_t at(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column);
    }
    char32_t character(int row, int column) const { return text[at(row, column)]; }
    std::uint8_t colour(int row, int column) const { return colours[at(row, column)]; }
    // The first `count` cells of `row` as UTF-8, trailing blanks removed.
    std::string row_text(int row, int count) const;
    // Every row, for a failure message.
    std::string dump() const;
};

// The colours of a cell that the console erased with its colours reset: grey on black.
inline constexpr std::uint8_t console_default_colours = 0x07;

// A picture that qemu's screendump wrote (PPM, 8 bits a channel).
struct ConsolePicture {
    int width{0};
    int height{0};
    std::vector<std::uint8_t> rgb;  // width * height * 3
};

// What of the guest's display the program finds.
enum class ConsoleDisplay : std::uint8_t {
    cells,       // -vga std, the card and /dev/fb0 removed: a console whose display cannot be taken
    kms_bochs,   // -vga std: bochs's card (and its /dev/fb0)
    kms_virtio,  // -vga virtio: virtio-gpu's card (and its /dev/fb0)
    fbdev,       // -vga std: bochs's /dev/fb0 alone, the card removed: a machine without KMS
};

struct ConsoleVmOptions {
    // The program that the guest has as /bin/quelfar: QUELFAR_CONSOLE_PROGRAM where set (another
    // build's, say), else build/quelfar.
    std::string program;
    std::vector<std::string> kernel_arguments;  // added to the kernel's command line
    std::vector<std::string> tools;             // more programs for the guest's /bin
    ConsoleDisplay display{ConsoleDisplay::cells};
};

class ConsoleVm {
public:
    explicit ConsoleVm(ConsoleVmOptions options = {});
    ~ConsoleVm();
    ConsoleVm(const ConsoleVm&) = delete;
    ConsoleVm& operator=(const ConsoleVm&) = delete;

    // Whether the guest came up; otherwise what went wrong, with what qemu and the serial line said.
    bool booted() const { return booted_; }
    const std::string& failure() const { return failure_; }
    // Everything the serial line has said so far.
    const std::string& serial_log() const { return serial_log_; }

    // The output lines of shell line `line` run in the guest, or nothing (and failure() says why)
    // when it did not end with status 0 within `timeout_ms`.
    std::optional<std::vector<std::string>> run(const std::string& line, int timeout_ms = command_timeout_ms);
    // Starts shell words `command` on tty1, in a session of its own with tty1 as its controlling
    // terminal and its standard streams; its pid in the guest.
    std::optional<int> start_on_tty1(const std::string& command) { return start_on_tty(1, command); }
    // The same on VT `vt`.
    std::optional<int> start_on_tty(int vt, const std::string& command);
    // Whether guest process `pid` came to sleep in a wait with no time limit, as the key wait does.
    bool await_sleep(int pid, int timeout_ms = sleep_timeout_ms);
    // The exit status of what start_on_tty1 started, as its shell saw it (128 + n for signal n),
    // once it has ended; nothing if it does not end within `timeout_ms`.
    std::optional<int> wait_exit(int timeout_ms = exit_timeout_ms);
    // The console of tty`vt`, read back in the guest.
    std::optional<ConsoleScreen> screen(int vt = 1);
    // Presses the keys `qcodes` (QMP's names: "a", "esc", "ctrl") together, then lets them go.
    bool send_keys(const std::vector<std::string>& qcodes);
    // What the guest wrote to its second serial line, /dev/ttyS1 (a terminal that is no VT).
    std::string second_serial_output() const;
    // What the display shows, as qemu saw it; also written to `ppm`.
    std::optional<ConsolePicture> screendump(const std::filesystem::path& ppm);

    static constexpr int boot_timeout_ms = 90000;
    static constexpr int command_timeout_ms = 30000;
    static constexpr int sleep_timeout_ms = 30000;
    static constexpr int exit_timeout_ms = 30000;

private:
    bool boot(const ConsoleVmOptions& options);
    bool connect_with_retries(const std::string& name, int& fd, int timeout_ms);
    // The next line on the serial line; a "quelfar-vm: exit" line also adds its status to exits_.
    std::optional<std::string> serial_line(int timeout_ms);
    std::optional<std::string> qmp_command(const std::string& json);
    std::optional<std::string> qmp_line(int timeout_ms);
    bool fail(const std::string& what);

    std::filesystem::path run_dir_;
    pid_t qemu_{-1};
    int serial_fd_{-1};
    int qmp_fd_{-1};
    std::string serial_buffer_;
    std::string qmp_buffer_;
    std::string serial_log_;
    std::vector<int> exits_;  // the statuses that "quelfar-vm: exit" lines said, not yet waited for
    bool booted_{false};
    std::string failure_;
};

}  // namespace quelfar::testing
