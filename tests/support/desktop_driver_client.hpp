// What the KWin and GNOME Shell sessions of the window tests share: a folder of the session's own
// in the build tree (its runtime directory, home and session bus), the compositor started in a
// process group of its own, and the desktop driver (tests/support/desktop_driver.cpp) that sends
// it keys and takes screenshots, spoken to one line at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quelfar::testing {

// The folder of one desktop session, made under <build dir>/desktop-sessions/: its runtime
// directory (0700), its home and its configuration folders, and the address of a session bus of
// its own that listens there. Removed with the session.
class DesktopFolder {
public:
    explicit DesktopFolder(const std::string& desktop);
    ~DesktopFolder();
    DesktopFolder(const DesktopFolder&) = delete;
    DesktopFolder& operator=(const DesktopFolder&) = delete;

    bool made() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string runtime_dir() const { return path_ + "/runtime"; }
    std::string home() const { return path_ + "/home"; }
    // A dbus-daemon configuration of a session bus that listens at bus_address() and starts no
    // services, for dbus-run-session --config-file.
    std::string bus_config() const { return path_ + "/session-bus.conf"; }
    std::string bus_address() const { return "unix:path=" + path_ + "/bus"; }
    // HOME, the XDG folders, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS as "NAME=value".
    std::vector<std::string> environment() const;

private:
    std::string path_;
};

// A process group of its own, started from `argv` with `environment` as its whole environment
// and its output to `log_path`; ended (SIGTERM, then SIGKILL to the whole group) by stop().
class ProcessGroup {
public:
    ProcessGroup() = default;
    ~ProcessGroup() { stop(); }
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;

    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& log_path);
    bool running() const { return pid_ > 0; }
    // Kills the whole group at once (SIGKILL), as a crash of the compositor does.
    void kill_now();
    void stop();

private:
    int pid_{-1};
};

// The path of the desktop driver in the build tree.
std::string desktop_driver_path();

// The desktop driver, started with `environment` for `desktop` ("kwin" or "gnome").
class DesktopDriver {
public:
    DesktopDriver() = default;
    ~DesktopDriver() { stop(); }
    DesktopDriver(const DesktopDriver&) = delete;
    DesktopDriver& operator=(const DesktopDriver&) = delete;

    // Starts it and waits up to `limit_ms` for it to say it is ready; what went wrong, or empty.
    std::string start(const std::string& desktop, const std::vector<std::string>& environment, int limit_ms);
    // Sends one command and waits up to `limit_ms` for its answer: what follows "ok", or nothing
    // (the reason in last_error()).
    std::optional<std::string> request(const std::string& command, int limit_ms = 15000);
    const std::string& last_error() const { return last_error_; }
    void stop();

private:
    std::optional<std::string> answer(int limit_ms);

    int pid_{-1};
    int fd_{-1};  // the socket to the driver's standard input and output
    std::string pending_;
    std::string last_error_;
};

}  // namespace quelfar::testing
