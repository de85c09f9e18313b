// What the window host asks of an X display before SDL opens it: which socket a local X display
// has, which address one on a host has, and whether its server answers within the bound.
#include <gtest/gtest.h>

#if QUELFAR_HAVE_WINDOW

#include <chrono>
#include <optional>
#include <string>

#include "host/sdl/window_display_probe.hpp"
#include "tests/support/xvfb_display.hpp"

namespace quelfar::host::sdl {
namespace {

// An accepted value is a colon with an optional "unix" before it, a display number, and an
// optional dot with a screen number. Only the display number reaches the path, so ":1.25" and
// ":1.0" both give X1. The screen part still has to be digits: ":1." and ":1.x" give nothing.
TEST(XDisplaySocket, LocalDisplaysHaveTheirSocketAndOtherFormsNone) {
    struct Case {
        const char* display;
        std::optional<std::string> socket;
    };
    const Case cases[] = {
        {":0", "/tmp/.X11-unix/X0"},
        {":12", "/tmp/.X11-unix/X12"},
        {":1.0", "/tmp/.X11-unix/X1"},
        {":1.25", "/tmp/.X11-unix/X1"},
        {"unix:3", "/tmp/.X11-unix/X3"},
        {"unix:3.1", "/tmp/.X11-unix/X3"},
        {"localhost:10.0", std::nullopt},  // TCP, as ssh forwards X: left to Xlib
        {"example.org:0", std::nullopt},
        {"/tmp/launch-abc/org.x:0", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":1.", std::nullopt},
        {":1.x", std::nullopt},
        {":-1", std::nullopt},
        {"::1", std::nullopt},
        {":1234567890", std::nullopt},
    };
    for (const Case& c : cases) {
        // Both sides are optionals, so a row with nullopt passes only when no path comes back at
        // all; an empty path would fail.
        EXPECT_EQ(x_display_socket(c.display), c.socket) << "DISPLAY=" << c.display;
    }
}

TEST(XDisplayTcpAddress, ADisplayOnAHostHasItsPortAndOtherFormsNone) {
    struct Case {
        const char* display;
        std::optional<XTcpAddress> address;
    };
    const Case cases[] = {
        {"localhost:10.0", XTcpAddress{"localhost", 6010}},  // as ssh forwards X
        {"127.0.0.1:0", XTcpAddress{"127.0.0.1", 6000}},
        {"example.org:3", XTcpAddress{"example.org", 6003}},
        {"tcp/example.org:1.2", XTcpAddress{"example.org", 6001}},
        {"inet6/::1:0", XTcpAddress{"::1", 6000}},
        {"[::1]:2", XTcpAddress{"::1", 6002}},
        {"::1:7", XTcpAddress{"::1", 6007}},
        {":0", std::nullopt},  // local
        {"unix:0", std::nullopt},
        {"host::0", std::nullopt},  // DECnet
        {"/tmp/launch-abc/org.x:0", std::nullopt},
        {"localhost:", std::nullopt},
        {"localhost:x", std::nullopt},
        {"localhost:59536", std::nullopt},  // beyond the last port
        {"localhost", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(x_display_tcp_address(c.display), c.address) << "DISPLAY=" << c.display;
    }
}

// Fake servers over TCP and on a local display's socket: the probe waits for the whole set-up
// reply, and no longer than its bound for one that never comes whole.
TEST(XServerAnswers, OnlyAWholeSetUpReplyOrAClosedConnectionIsAnAnswerAndNothingHoldsItPastTheBound) {
    using testing::FakeXServer;
    using testing::x_setup_reply_header;
    struct Case {
        const char* what;
        std::string reply;
        bool close_after_reply;
        bool answers;
    };
    const Case cases[] = {
        {"a stopped server: connected, nothing said", "", false, false},
        {"8 bytes of the reply, then nothing", x_setup_reply_header(1, 2), false, false},
        {"8 bytes of the reply, then the end", x_setup_reply_header(1, 2), true, false},
        {"the reply cut short", x_setup_reply_header(1, 2) + "1234", false, false},
        {"the whole reply", x_setup_reply_header(1, 2) + "12345678", false, true},
        {"a refusal, whole", x_setup_reply_header(0, 1) + "auth", false, true},
        {"a connection closed at once (ssh without its cookie)", "", true, true},
    };
    constexpr int limit_ms = 500;
    for (const FakeXServer::Listen where : {FakeXServer::Listen::tcp, FakeXServer::Listen::local}) {
        for (const Case& c : cases) {
            FakeXServer server{where, c.reply, c.close_after_reply};
            ASSERT_TRUE(server.started());
            SCOPED_TRACE(std::string(c.what) + " on " + server.display());
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(x_server_answers(server.display(), limit_ms), c.answers);
            const auto took = std::chrono::steady_clock::now() - start;
            // The bound holds however loaded the machine: the probe's own deadline ends its wait.
            EXPECT_LT(took, std::chrono::milliseconds(limit_ms) * 10);
        }
    }
    // Nothing listening: a port that was some display's a moment ago.
    std::string closed;
    {
        FakeXServer server{FakeXServer::Listen::tcp, ""};
        ASSERT_TRUE(server.started());
        closed = server.display();
    }
    EXPECT_FALSE(x_server_answers(closed, limit_ms)) << closed;
}

}  // namespace
}  // namespace quelfar::host::sdl

#else

TEST(XDisplaySocket, NeedsTheWindow) { GTEST_SKIP() << "built without SDL2 (apt-get install libsdl2-dev)"; }

#endif
