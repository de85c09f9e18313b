// quelfar-desktop-driver: what the window tests on KWin and GNOME Shell ask of the desktop, done
// from one process that keeps its connections for the whole session, for both desktops tie
// their virtual input to the connection that made it.
//
//   quelfar-desktop-driver kwin     keys through org_kde_kwin_fake_input on WAYLAND_DISPLAY,
//                                   screenshots through ScreenShot2, KWin scripts
//   quelfar-desktop-driver gnome    keys and pointer through a RemoteDesktop session (with a
//                                   ScreenCast stream of the monitor for absolute motion),
//                                   screenshots through org.gnome.Shell.Screenshot
//
// It reads one command a line from standard input and answers each with one line on standard
// output: "ok" and what was asked for, or "error" and why.
//
//   key CODE 1|0               an evdev key code pressed or released
//   button CODE 1|0            a pointer button (evdev code) pressed or released (gnome)
//   move X Y                   the pointer to (X, Y) in the monitor's logical pixels (gnome)
//   shot-window UUID PATH      the window's contents as a PNG file, in device pixels (kwin)
//   shot-area X Y W H PATH     the area (logical pixels) as a PNG file, in device pixels
//   shot-screen PATH           the whole screen as a PNG file, in device pixels (gnome)
//   script PATH                runs a KWin script; it answers through Report(s) (kwin)
//   eval CODE                  the JSON of what JavaScript CODE gives in GNOME Shell (gnome:
//                              Shell.Eval, which the tests' own shell extension allows)
//   keyboards N                takes the seat's keyboard away and gives it back N times: the
//                              driver's session stopped, N sessions that each make a keyboard
//                              (at a Shift tap) and stop, then a session of its own again (gnome)
#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake-input-client-protocol.h"
#include "image/png_image.hpp"

namespace {

// Both the bus name that the KWin driver owns and the interface that report() matches, so a script
// has to use it for both when it calls Report.
constexpr const char* driver_name = "io.github.quelfar.TestDriver";
// Limits a single wait, not a whole command: loading, running, reporting and unloading a script
// each get it anew.
constexpr int call_limit_ms = 10000;

// What serve() prints as one line: `text` is the result when `ok` is set, and the reason when it
// is not.
struct Answer {
    bool ok{false};
    std::string text;
};

Answer failed(std::string why) { return {false, std::move(why)}; }
Answer done(std::string text = {}) { return {true, std::move(text)}; }

// --- D-Bus, through libdbus: the one client library that passes file descriptors and owns
// names from the same connection, which ScreenShot2 and GNOME's screenshot need.

class Bus {
public:
    bool open(std::string& error) {
        DBusError e;
        dbus_error_init(&e);
        // A private connection, because libdbus does not allow the shared one to be closed by its
        // user, which the destructor does.
        connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &e);
        if (connection_ == nullptr) {
            error = std::string("no session bus: ") + (e.message ? e.message : "");
            dbus_error_free(&e);
            return false;
        }
        // By default libdbus ends the process when the session bus goes away. Switched off, the
        // loss comes back as an error of the next call, and the command still gets its answer.
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        return true;
    }
    ~Bus() {
        // A private connection has to be closed before its last reference is dropped. The pointer
        // is null when open() failed.
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }

    bool own(const char* name, std::string& error) {
        DBusError e;
        dbus_error_init(&e);
        // Without queueing, a name that someone else holds is refused at once. That refusal is a
        // result and not a D-Bus error, so `e` has no message then and "taken" stands in for it.
        const int result = dbus_bus_request_name(connection_, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &e);
        if (result != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            error = std::string("could not own ") + name + ": " + (e.message ? e.message : "taken");
            dbus_error_free(&e);
            return false;
        }
        return true;
    }

    // Sends `call` and waits for its reply, answering the Report calls that arrive meanwhile.
    DBusMessage* call(DBusMessage* call, std::string& error) {
        DBusError e;
        dbus_error_init(&e);
        // Only the reply is waited for. Messages that come in meanwhile stay in the connection's
        // queue, which is how a Report sent before the reply is still there for report() to pop.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, call_limit_ms, &e);
        // The call is used up here whether or not it succeeded, so callers must not touch it
        // again; a reply that is returned is theirs to release.
        dbus_message_unref(call);
        if (reply == nullptr) {
            error = std::string(e.name ? e.name : "") + ": " + (e.message ? e.message : "no reply");
            dbus_error_free(&e);
        }
        return reply;
    }

    // Waits for a call of Report(s) to this driver and answers it; its argument, or nothing
    // after `limit_ms`.
    std::optional<std::string> report(int limit_ms) {
        // Counts rounds of up to 100 ms, not the clock: 10000 gives at most 100 rounds. Traffic
        // that ends a round early still counts as 100, so the limit is an upper bound.
        for (int waited = 0; waited < limit_ms;) {
            // The queue is emptied before anything is read, since the Report may have come in
            // while call() was blocking. Messages other than Report are dropped.
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                std::optional<std::string> text;
                if (dbus_message_is_method_call(message, driver_name, "Report")) {
                    const char* argument = nullptr;
                    // A Report without a string is answered like any other but gives no text, so
                    // the wait goes on.
                    if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) {
                        // Copied, because `argument` points into the message, which is released
                        // below.
                        text = argument;
                    }
                    DBusMessage* reply = dbus_message_new_method_return(message);
                    dbus_connection_send(connection_, reply, nullptr);
                    dbus_message_unref(reply);
                    // Sending only queues the reply; the flush gets it out before this function
                    // returns and the connection goes idle.
                    dbus_connection_flush(connection_);
                }
                dbus_message_unref(message);
                if (text) return text;
            }
            // False means that the connection is closed, so nothing more can come.
            if (!dbus_connection_read_write(connection_, 100)) return std::nullopt;
            waited += 100;
        }
        return std::nullopt;
    }

    DBusConnection* connection() const { return connection_; }

private:
    DBusConnection* connection_{nullptr};
};

// The message belongs to the caller until it is handed to Bus::call(), which releases it.
DBusMessage* method(const char* service, const char* path, const char* interface, const char* member) {
    return dbus_message_new_method_call(service, path, interface, member);
}

// Appends {key: bool} entries to an a{sv} being written.
void append_bool_entry(DBusMessageIter& dict, const char* key, bool value) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    // D-Bus booleans are 32 bits wide and libdbus reads that many through the pointer, so a C++
    // bool cannot be passed directly.
    dbus_bool_t v = value ? TRUE : FALSE;
    // One entry is a container of a string key and a variant, and the variant is a container
    // around the value. They must be closed from the inside out; the variant needs its content's
    // signature, "b", while a dict entry takes none.
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &v);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

// The same nesting as for a boolean, with a string in the variant. libdbus copies the text into
// the message, so `value` only has to live through the call.
void append_string_entry(DBusMessageIter& dict, const char* key, const char* value) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

// The unsigned numbers of an a{sv} (u or i), by key.
std::optional<std::uint32_t> number_entry(DBusMessage* message, const char* key) {
    DBusMessageIter top;
    // Recursing is valid only on a container, so a reply with no arguments or a different first
    // one gives nothing here.
    if (!dbus_message_iter_init(message, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    DBusMessageIter dict;
    dbus_message_iter_recurse(&top, &dict);
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&dict, &entry);
        const char* name = nullptr;
        dbus_message_iter_get_basic(&entry, &name);
        // Steps from the entry's key to its variant.
        dbus_message_iter_next(&entry);
        DBusMessageIter variant;
        dbus_message_iter_recurse(&entry, &variant);
        const int type = dbus_message_iter_get_arg_type(&variant);
        // An entry with the right key but another type is passed over, and the search then ends
        // with nothing.
        if (std::strcmp(name, key) == 0 && (type == DBUS_TYPE_UINT32 || type == DBUS_TYPE_INT32)) {
            // Both accepted types are 32 bits wide, so one variable takes either. A negative i
            // comes out as a large number: -1 gives 4294967295.
            std::uint32_t value = 0;
            dbus_message_iter_get_basic(&variant, &value);
            return value;
        }
        dbus_message_iter_next(&dict);
    }
    return std::nullopt;
}

// --- KWin

// QImage's formats that ScreenShot2 sends, as its "format" gives them.
enum QImageFormat : std::uint32_t {
    // On a little-endian machine the formats 4 to 6 lie in memory as blue, green, red, alpha,
    // since they are 32-bit words. Those from 16 to 18 are defined byte by byte as red, green,
    // blue, alpha. shot() picks the byte order by this split.
    format_rgb32 = 4,
    format_argb32 = 5,
    format_argb32_premultiplied = 6,
    format_rgbx8888 = 16,
    format_rgba8888 = 17,
    format_rgba8888_premultiplied = 18,
};

// Talks to KWin over two connections: Wayland for keys, the session bus for scripts and
// screenshots. open() has to succeed first, as the other methods use both without checking.
class KWinDriver {
public:
    bool open(std::string& error) {
        // A null name makes libwayland take the display from WAYLAND_DISPLAY.
        display_ = wl_display_connect(nullptr);
        if (display_ == nullptr) {
            error = "no Wayland display";
            return false;
        }
        fake_input_ = bind_fake_input(display_);
        // Null when the compositor does not offer the interface, or offers it below version 4, the
        // first with the keyboard request.
        if (fake_input_ == nullptr) {
            error = "no org_kde_kwin_fake_input of version 4";
            return false;
        }
        // The name has to be owned before any script runs, for it is the address scripts report
        // to.
        if (!bus_.open(error) || !bus_.own(driver_name, error)) return false;
        return true;
    }

    Answer key(std::uint32_t code, std::uint32_t state) {
        org_kde_kwin_fake_input_keyboard_key(fake_input_, code, state);
        // The request is only buffered until now. The round trip sends it and returns once the
        // compositor has gone through what came before, so "ok" means that the key has been taken
        // in and not just written.
        if (wl_display_roundtrip(display_) < 0) return failed("the compositor is gone");
        return done();
    }

    Answer script(const std::string& path) {
        DBusMessage* load = method("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript");
        // A name of its own for each load, such as "quelfar-test-4711-1" and then
        // "quelfar-test-4711-2", so that a script run twice does not meet its former name.
        // unloadScript finds the script by it.
        const std::string plugin = "quelfar-test-" + std::to_string(::getpid()) + "-" + std::to_string(++scripts_);
        const char* path_argument = path.c_str();
        const char* plugin_argument = plugin.c_str();
        dbus_message_append_args(load, DBUS_TYPE_STRING, &path_argument, DBUS_TYPE_STRING, &plugin_argument,
                                 DBUS_TYPE_INVALID);
        std::string error;
        DBusMessage* loaded = bus_.call(load, error);
        if (loaded == nullptr) return failed("loadScript: " + error);
        // Stays -1 when the reply holds no integer, so the check below catches that as well as
        // KWin's own refusal.
        dbus_int32_t id = -1;
        dbus_message_get_args(loaded, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID);
        dbus_message_unref(loaded);
        if (id < 0) return failed("KWin did not load " + path);
        // KWin 5 puts a loaded script at /<id>, KWin 6 at /Scripting/Script<id>.
        DBusMessage* ran = nullptr;
        // Tried in turn: id 3 means "/3" and then "/Scripting/Script3". The wrong path just gives
        // an error, and if both fail the message is the second one's.
        for (const std::string& object : {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)}) {
            ran = bus_.call(method("org.kde.KWin", object.c_str(), "org.kde.kwin.Script", "run"), error);
            if (ran != nullptr) break;
        }
        if (ran == nullptr) return failed("run: " + error);
        dbus_message_unref(ran);
        // The script may have reported before the reply to run arrived; that Report is waiting in
        // the queue.
        const std::optional<std::string> report = bus_.report(call_limit_ms);
        // Unloaded before the report is looked at, so a script that said nothing does not stay in
        // KWin either. A failure to unload is ignored.
        DBusMessage* unload = method("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript");
        dbus_message_append_args(unload, DBUS_TYPE_STRING, &plugin_argument, DBUS_TYPE_INVALID);
        if (DBusMessage* unloaded = bus_.call(unload, error)) dbus_message_unref(unloaded);
        if (!report) return failed("the script reported nothing");
        return done(*report);
    }

    // Completes and sends a capture call. `capture` arrives with the arguments that name its
    // target and is used up here. KWin's reply describes the picture, while the pixels come
    // through a pipe whose write end goes along with the call.
    Answer shot(DBusMessage* capture, const std::string& path) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed("no pipe");
        DBusMessageIter arguments;
        // Goes on after the arguments already in the message; the options and the descriptor must
        // follow them in this order.
        dbus_message_iter_init_append(capture, &arguments);
        DBusMessageIter options;
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options);
        append_bool_entry(options, "include-decoration", false);
        append_bool_entry(options, "include-cursor", false);
        // Device pixels instead of logical ones, so on a scaled screen the picture is larger than
        // the area asked for.
        append_bool_entry(options, "native-resolution", true);
        dbus_message_iter_close_container(&arguments, &options);
        // libdbus puts a duplicate of the descriptor into the message, so this process still has
        // its own to close.
        dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UNIX_FD, &pipe_fds[1]);
        std::string error;
        // The write end must be closed after the call and before the reading: while this process
        // held it, read() would never see the end of the data. It is closed on failure too.
        DBusMessage* reply = bus_.call(capture, error);
        ::close(pipe_fds[1]);
        if (reply == nullptr) {
            ::close(pipe_fds[0]);
            return failed("ScreenShot2: " + error);
        }
        // The values are copied out, so the reply can be released before the pixels are read.
        const auto width = number_entry(reply, "width");
        const auto height = number_entry(reply, "height");
        const auto stride = number_entry(reply, "stride");
        const auto format = number_entry(reply, "format");
        dbus_message_unref(reply);
        std::string bytes;
        char buffer[65536];
        for (;;) {
            // Reads to the end of the pipe. An interrupted read is repeated; any other error ends
            // the loop, and the size check below finds what is missing.
            const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (got > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(pipe_fds[0]);
        if (!width || !height || !stride || !format) return failed("ScreenShot2 gave no size or format");
        // Rows are counted by their stride, which may include padding. The product is taken in
        // size_t so that it does not wrap at 32 bits: 50 rows with a stride of 400 need 20000
        // bytes.
        if (bytes.size() < static_cast<std::size_t>(*stride) * *height) return failed("ScreenShot2 sent too little");
        quelfar::image::RgbImage image;
        image.width_px = static_cast<int>(*width);
        image.height_px = static_cast<int>(*height);
        image.pixels.resize(static_cast<std::size_t>(*width) * *height);
        // Decides which end of a pixel is red. A format in neither group is refused, because its
        // bytes would be read as the wrong colours.
        const bool bgra = *format == format_rgb32 || *format == format_argb32 || *format == format_argb32_premultiplied;
        const bool rgba =
            *format == format_rgbx8888 || *format == format_rgba8888 || *format == format_rgba8888_premultiplied;
        if (!bgra && !rgba) return failed("ScreenShot2 sent format " + std::to_string(*format));
        for (std::uint32_t y = 0; y < *height; ++y) {
            for (std::uint32_t x = 0; x < *width; ++x) {
                // The source moves by the stride and the target by the width: with a width of 100
                // and a stride of 400, pixel (2, 1) is read at byte 408 and stored at index 102.
                const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + y * *stride + x * 4;
                auto& rgb = image.pixels[y * *width + x];
                // The fourth byte is dropped, and premultiplied colours are kept as they came.
                rgb = bgra ? quelfar::image::Rgb{p[2], p[1], p[0]} : quelfar::image::Rgb{p[0], p[1], p[2]};
            }
        }
        if (!quelfar::image::write_png(path, image, error)) return failed(error);
        // The answer is the picture's size in device pixels, from which a test can tell the scale.
        return done(std::to_string(*width) + " " + std::to_string(*height));
    }

    // The window's handle is the first argument of CaptureWindow, so it is appended before shot()
    // adds the rest.
    Answer shot_window(const std::string& uuid, const std::string& path) {
        DBusMessage* capture =
            method("org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWindow");
        const char* handle = uuid.c_str();
        dbus_message_append_args(capture, DBUS_TYPE_STRING, &handle, DBUS_TYPE_INVALID);
        return shot(capture, path);
    }

    Answer shot_area(int x, int y, int width, int height, const std::string& path) {
        DBusMessage* capture =
            method("org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea");
        // The position is signed and the size unsigned in CaptureArea's signature; D-Bus matches
        // types exactly, so they cannot be exchanged.
        dbus_int32_t left = x;
        dbus_int32_t top = y;
        dbus_uint32_t w = static_cast<dbus_uint32_t>(width);
        dbus_uint32_t h = static_cast<dbus_uint32_t>(height);
        dbus_message_append_args(capture, DBUS_TYPE_INT32, &left, DBUS_TYPE_INT32, &top, DBUS_TYPE_UINT32, &w,
                                 DBUS_TYPE_UINT32, &h, DBUS_TYPE_INVALID);
        return shot(capture, path);
    }

private:
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        // `data` is the address of the local pointer in bind_fake_input(), which is filled in when
        // the wanted interface is announced.
        auto* found = static_cast<org_kde_kwin_fake_input**>(data);
        // Bound at exactly 4 even if the compositor offers more, so the object behaves as the
        // version this code is written for.
        if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
            *found = static_cast<org_kde_kwin_fake_input*>(
                wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
        }
    }
    // Nothing to do, but it has to exist: libwayland aborts when an event arrives whose listener
    // entry is null.
    static void global_remove(void*, wl_registry*, std::uint32_t) {}

    static org_kde_kwin_fake_input* bind_fake_input(wl_display* display) {
        // Static because libwayland keeps the pointer to the listener and does not copy it.
        static const wl_registry_listener listener{global, global_remove};
        org_kde_kwin_fake_input* input = nullptr;
        wl_registry* registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &listener, &input);
        // The globals are announced as events. After this round trip those that exist have been
        // through global(), so a null `input` means that the interface is not there.
        wl_display_roundtrip(display);
        // The object bound from the registry outlives it.
        wl_registry_destroy(registry);
        if (input != nullptr) {
            // KWin ignores fake input from a client that has not authenticated, so this goes
            // before the first key.
            org_kde_kwin_fake_input_authenticate(input, "quelfar tests", "keys for the window tests");
            wl_display_roundtrip(display);
        }
        return input;
    }

    wl_display* display_{nullptr};
    org_kde_kwin_fake_input* fake_input_{nullptr};
    Bus bus_;
    // Counts the scripts loaded, to keep their plugin names apart.
    int scripts_{0};
};

// Splits at white space and knows no quoting, so a path with a blank in it counts as two words and
// its command is not recognised.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// serve() guarantees at least one word. A known command with the wrong number of words falls
// through to the unknown ones, and a word that is no number throws, which serve() turns into an
// error line. The unnamed parameter is there to match gnome_command().
Answer kwin_command(KWinDriver& driver, const std::vector<std::string>& w, const std::string&) {
    if (w[0] == "key" && w.size() == 3) {
        return driver.key(static_cast<std::uint32_t>(std::stoul(w[1])), static_cast<std::uint32_t>(std::stoul(w[2])));
    }
    if (w[0] == "script" && w.size() == 2) return driver.script(w[1]);
    if (w[0] == "shot-window" && w.size() == 3) return driver.shot_window(w[1], w[2]);
    if (w[0] == "shot-area" && w.size() == 6) {
        return driver.shot_area(std::stoi(w[1]), std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), w[5]);
    }
    return failed("unknown command " + w[0]);
}

// --- GNOME Shell

constexpr const char* remote_desktop = "org.gnome.Mutter.RemoteDesktop";
// Used both as the service's name and as the interface of its manager object; sessions have
// interfaces of their own below it.
constexpr const char* screen_cast = "org.gnome.Mutter.ScreenCast";

// The object path a reply carries first, or empty.
std::string path_of(DBusMessage* reply) {
    const char* path = nullptr;
    // Takes a null reply, so the result of Bus::call() can be passed straight in. An empty string
    // is clear as a failure, as no object path is empty.
    if (reply == nullptr || !dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
        return {};
    }
    return path;
}

// Holds one RemoteDesktop session at a time. Keys, buttons and moves go to session_, and moves
// also need stream_, the monitor's screen cast within it. Screenshots and eval use the bus alone.
class GnomeDriver {
public:
    bool open(std::string& error) {
        // GNOME Shell takes screenshots for a few callers only, org.gnome.Screenshot among them.
        return bus_.open(error) && bus_.own("org.gnome.Screenshot", error) && start_input(error);
    }

    Answer key(std::uint32_t code, bool pressed) { return key_on(session_, code, pressed); }

    Answer button(std::int32_t code, bool pressed) {
        DBusMessage* call =
            method(remote_desktop, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton");
        // Buttons are signed in this interface and key codes unsigned, hence the different types
        // here and in key_on().
        dbus_int32_t b = code;
        dbus_bool_t state = pressed ? TRUE : FALSE;
        dbus_message_append_args(call, DBUS_TYPE_INT32, &b, DBUS_TYPE_BOOLEAN, &state, DBUS_TYPE_INVALID);
        return simple(call);
    }

    Answer move(double x, double y) {
        // Without a stream there is nothing to measure the position against, so the move is
        // refused here with the reason start_input() kept.
        if (stream_.empty()) return failed("no screen cast stream for absolute motion: " + stream_error_);
        DBusMessage* call = method(remote_desktop, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                                   "NotifyPointerMotionAbsolute");
        // The stream's object path is passed as a plain string, not as an object path.
        const char* stream = stream_.c_str();
        dbus_message_append_args(call, DBUS_TYPE_STRING, &stream, DBUS_TYPE_DOUBLE, &x, DBUS_TYPE_DOUBLE, &y,
                                 DBUS_TYPE_INVALID);
        return simple(call);
    }

    // Unlike KWin, GNOME Shell writes the PNG itself: it is given the file name and no pixels pass
    // through this process.
    Answer shot_area(int x, int y, int width, int height, const std::string& path) {
        DBusMessage* call = method("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                   "org.gnome.Shell.Screenshot", "ScreenshotArea");
        dbus_int32_t a[4] = {x, y, width, height};
        // No flash, as it is drawn on the screen that the tests look at.
        dbus_bool_t flash = FALSE;
        const char* file = path.c_str();
        dbus_message_append_args(call, DBUS_TYPE_INT32, &a[0], DBUS_TYPE_INT32, &a[1], DBUS_TYPE_INT32, &a[2],
                                 DBUS_TYPE_INT32, &a[3], DBUS_TYPE_BOOLEAN, &flash, DBUS_TYPE_STRING, &file,
                                 DBUS_TYPE_INVALID);
        std::string error;
        DBusMessage* reply = bus_.call(call, error);
        if (reply == nullptr) return failed("ScreenshotArea: " + error);
        // Stays false when the reply does not have the expected arguments, which then counts as a
        // failed screenshot.
        dbus_bool_t success = FALSE;
        const char* used = nullptr;
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &success, DBUS_TYPE_STRING, &used, DBUS_TYPE_INVALID);
        // Copied before the reply that holds the text is released. The answer is the file name
        // GNOME Shell says it used.
        const std::string written = used != nullptr ? used : "";
        dbus_message_unref(reply);
        if (!success) return failed("ScreenshotArea did not succeed");
        return done(written);
    }

    Answer shot_screen(const std::string& path) {
        DBusMessage* call = method("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                   "org.gnome.Shell.Screenshot", "Screenshot");
        // The pointer is left out of the picture, so its position does not change the result.
        dbus_bool_t cursor = FALSE;
        dbus_bool_t flash = FALSE;
        const char* file = path.c_str();
        dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &cursor, DBUS_TYPE_BOOLEAN, &flash, DBUS_TYPE_STRING, &file,
                                 DBUS_TYPE_INVALID);
        std::string error;
        DBusMessage* reply = bus_.call(call, error);
        if (reply == nullptr) return failed("Screenshot: " + error);
        dbus_bool_t success = FALSE;
        const char* used = nullptr;
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &success, DBUS_TYPE_STRING, &used, DBUS_TYPE_INVALID);
        const std::string written = used != nullptr ? used : "";
        dbus_message_unref(reply);
        if (!success) return failed("Screenshot did not succeed");
        return done(written);
    }

    Answer eval(const std::string& code) {
        DBusMessage* call = method("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval");
        const char* text = code.c_str();
        dbus_message_append_args(call, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        std::string error;
        DBusMessage* reply = bus_.call(call, error);
        if (reply == nullptr) return failed("Eval: " + error);
        dbus_bool_t success = FALSE;
        const char* result = nullptr;
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &success, DBUS_TYPE_STRING, &result,
                              DBUS_TYPE_INVALID);
        const std::string text_result = result != nullptr ? result : "";
        dbus_message_unref(reply);
        // When the code fails, the string in the reply describes the error instead of holding the
        // JSON, so it is passed on in both cases.
        if (!success) return failed("Eval: " + text_result);
        return done(text_result);
    }

    // Stops the driver's session, whose keyboard and pointer go with it, then makes `times`
    // sessions one after another, each with a keyboard (mutter makes it at the session's first
    // key: a Shift tap) that goes when it stops; then starts a session of its own again, whose
    // pointer and keyboard come at their first use.
    Answer keyboards(int times) {
        std::string error;
        if (!session_call(session_, "Stop", error)) return failed(error);
        // The stopped session's paths are no longer valid. Should a later step fail, move() finds
        // no stream and says so.
        session_.clear();
        stream_.clear();
        for (int i = 0; i < times; ++i) {
            std::string session;
            if (!new_session(session, error) || !session_call(session, "Start", error)) return failed(error);
            // Press and release both go to the passing session, so no Shift is left held when its
            // keyboard goes.
            if (!key_on(session, 42, true).ok || !key_on(session, 42, false).ok) {
                return failed("a key of a passing keyboard was refused");
            }
            if (!session_call(session, "Stop", error)) return failed(error);
        }
        // Puts new paths in session_ and stream_. With a count of 0 the loop does nothing, and the
        // command only replaces the driver's own session.
        if (!start_input(error)) return failed(error);
        return done();
    }

private:
    // Takes the session as an argument because keyboards() taps keys in sessions that are not the
    // driver's own.
    Answer key_on(const std::string& session, std::uint32_t code, bool pressed) {
        DBusMessage* call =
            method(remote_desktop, session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode");
        dbus_uint32_t keycode = code;
        dbus_bool_t state = pressed ? TRUE : FALSE;
        dbus_message_append_args(call, DBUS_TYPE_UINT32, &keycode, DBUS_TYPE_BOOLEAN, &state, DBUS_TYPE_INVALID);
        return simple(call);
    }

    // For calls whose reply carries nothing that is needed. It is waited for all the same, so "ok"
    // means that the call was accepted, and events keep the order of the commands.
    Answer simple(DBusMessage* call) {
        std::string error;
        DBusMessage* reply = bus_.call(call, error);
        if (reply == nullptr) return failed(error);
        dbus_message_unref(reply);
        return done();
    }

    bool new_session(std::string& session, std::string& error) {
        // On failure `session` becomes empty, so a former path does not survive in it.
        session = path_of(bus_.call(
            method(remote_desktop, "/org/gnome/Mutter/RemoteDesktop", remote_desktop, "CreateSession"), error));
        if (session.empty()) error = "RemoteDesktop.CreateSession: " + error;
        return !session.empty();
    }

    // For the calls without arguments, Start and Stop; the member's name goes in front of the
    // error to tell them apart.
    bool session_call(const std::string& session, const char* member, std::string& error) {
        DBusMessage* reply =
            bus_.call(method(remote_desktop, session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", member), error);
        if (reply == nullptr) {
            error = std::string(member) + ": " + error;
            return false;
        }
        dbus_message_unref(reply);
        return true;
    }

    // A remote desktop session with a screen cast of the monitor in it, whose stream absolute
    // pointer motion is counted in. A session whose screen cast cannot start (no PipeWire) still
    // sends keys; its moves fail, saying why.
    bool start_input(std::string& error) {
        // The order matters: the screen cast is tied to the remote desktop session by its id, so
        // that session comes first, and Start is sent once the monitor's stream has been added.
        if (!new_session(session_, error)) return false;
        const std::string id = session_id(error);
        if (id.empty()) return false;
        // This also runs again after keyboards(), when the former stream and its error must not be
        // kept.
        stream_.clear();
        stream_error_.clear();
        DBusMessage* create = method(screen_cast, "/org/gnome/Mutter/ScreenCast", screen_cast, "CreateSession");
        DBusMessageIter arguments;
        DBusMessageIter properties;
        dbus_message_iter_init_append(create, &arguments);
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &properties);
        // Ties the screen cast to the input session; this is what lets absolute motion refer to
        // its stream.
        append_string_entry(properties, "remote-desktop-session-id", id.c_str());
        dbus_message_iter_close_container(&arguments, &properties);
        // Errors of the screen cast go to stream_error_ and not to `error`: they cost the moves
        // but do not fail the driver.
        const std::string cast = path_of(bus_.call(create, stream_error_));
        if (!cast.empty()) {
            DBusMessage* record =
                method(screen_cast, cast.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor");
            const char* connector = "";
            dbus_message_iter_init_append(record, &arguments);
            dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &connector);
            // An array with no entries, which still has to be there, as the call's signature
            // includes it.
            dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &properties);
            dbus_message_iter_close_container(&arguments, &properties);
            stream_ = path_of(bus_.call(record, stream_error_));
        }
        if (!session_call(session_, "Start", error)) {
            // A screen cast that cannot start stops its whole session: once more without it.
            if (stream_.empty()) return false;
            // Kept for move() to report, since `error` is used again by the second attempt.
            stream_error_ = error;
            stream_.clear();
            // A new session is needed, as the failed start has ended the first. It has no screen
            // cast, so keys and buttons work and moves are refused.
            if (!new_session(session_, error) || !session_call(session_, "Start", error)) return false;
        }
        return true;
    }

    std::string session_id(std::string& error) {
        // Properties.Get wraps its answer in a variant, so the string is one level down in the
        // reply.
        DBusMessage* get = method(remote_desktop, session_.c_str(), "org.freedesktop.DBus.Properties", "Get");
        const char* interface = "org.gnome.Mutter.RemoteDesktop.Session";
        const char* property = "SessionId";
        dbus_message_append_args(get, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
        DBusMessage* reply = bus_.call(get, error);
        if (reply == nullptr) return {};
        DBusMessageIter top;
        DBusMessageIter variant;
        std::string id;
        // The types are checked on both levels; anything unexpected leaves `id` empty and ends in
        // the error below.
        if (dbus_message_iter_init(reply, &top) && dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&top, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
                const char* text = nullptr;
                dbus_message_iter_get_basic(&variant, &text);
                id = text;
            }
        }
        dbus_message_unref(reply);
        if (id.empty()) error = "the remote desktop session has no SessionId";
        return id;
    }

    Bus bus_;
    // The object path of the session that input goes to; it belongs to the connection in bus_ and
    // ends with it.
    std::string session_;
    // The object path of the monitor's stream, empty when there is none; stream_error_ then says
    // why.
    std::string stream_;
    std::string stream_error_;
};

Answer gnome_command(GnomeDriver& driver, const std::vector<std::string>& w, const std::string& line) {
    // Takes the code from the raw line, because splitting into words would lose its spacing: "eval
    // 1 + 1" gives "1 + 1" from position 5. A bare "eval" makes substr() throw, which serve()
    // answers as a bad command.
    if (w[0] == "eval") return driver.eval(line.substr(line.find("eval") + 5));
    // "1" presses and any other word releases.
    if (w[0] == "key" && w.size() == 3) return driver.key(static_cast<std::uint32_t>(std::stoul(w[1])), w[2] == "1");
    if (w[0] == "button" && w.size() == 3) return driver.button(std::stoi(w[1]), w[2] == "1");
    if (w[0] == "move" && w.size() == 3) return driver.move(std::stod(w[1]), std::stod(w[2]));
    if (w[0] == "keyboards" && w.size() == 2) return driver.keyboards(std::stoi(w[1]));
    if (w[0] == "shot-area" && w.size() == 6) {
        return driver.shot_area(std::stoi(w[1]), std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), w[5]);
    }
    if (w[0] == "shot-screen" && w.size() == 2) return driver.shot_screen(w[1]);
    return failed("unknown command " + w[0]);
}

// The loop for both desktops: one line in, one line out, until standard input ends. The driver
// stays alive throughout, and with it the connections that its virtual input hangs on.
template <typename Driver, typename Command>
int serve(Driver& driver, Command command) {
    // Tells the reader that the desktop has been reached and commands may come. std::endl flushes,
    // without which a reader on a pipe would wait for an answer still in the buffer.
    std::cout << "ok ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        const std::vector<std::string> words = words_of(line);
        // A blank line gets no answer at all, so a client must not wait for one.
        if (words.empty()) continue;
        Answer answer;
        // Numbers that do not parse throw in the command functions. Caught here, they cost one
        // command and not the session with its keyboard and pointer.
        try {
            answer = command(driver, words, line);
        } catch (const std::exception& e) {
            answer = failed(std::string("bad command: ") + e.what());
        }
        std::string text = answer.text;
        // An answer has to stay on one line, or the reader would take its second line for the
        // answer to the next command.
        for (char& c : text) {
            if (c == '\n') c = ' ';
        }
        std::cout << (answer.ok ? "ok" : "error") << (text.empty() ? "" : " ") << text << std::endl;
    }
    return 0;
}

}  // namespace

// Ends with 0 when the input is used up, 1 when the desktop cannot be reached and 2 for a wrong
// call.
int main(int argc, char** argv) {
    // Any other number of arguments gives an empty name, which matches neither desktop and leads
    // to the usage line.
    const std::string desktop = argc == 2 ? argv[1] : "";
    std::string error;
    if (desktop == "kwin") {
        KWinDriver driver;
        if (!driver.open(error)) {
            // On standard output and in the form of an answer, so the client finds it where it
            // waits for "ok ready".
            std::cout << "error " << error << std::endl;
            return 1;
        }
        return serve(driver, kwin_command);
    }
    if (desktop == "gnome") {
        GnomeDriver driver;
        if (!driver.open(error)) {
            std::cout << "error " << error << std::endl;
            return 1;
        }
        return serve(driver, gnome_command);
    }
    std::cerr << "usage: quelfar-desktop-driver kwin|gnome\n";
    return 2;
}
