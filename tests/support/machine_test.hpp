// A fresh machine on the headless host for every test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

#include "host/headless/headless_host.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"

namespace quelfar::testing {

class MachineTest : public ::testing::Test {
protected:
    // Given a freshly started program on a headless display that can show mode 12.
    void SetUp() override { start(); }

    // Starts the program afresh on `host` as it is set up now.
    void start() { platform::prepare_platform(host); }

    // Runs `call` and returns the exit status with which it ended the program, or nothing when
    // it returned normally.
    std::optional<int> ending_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const host::ProgramEnded& ended) {
            return ended.status;
        }
        return std::nullopt;
    }

    // The exit status that the report of `message` ends the program with: the error's number.
    static int status_after(std::string_view message) {
        struct Entry {
            std::string_view message;
            int status;
        };
        constexpr Entry numbers[] = {
            {"Illegal function call", 5},       {"Overflow", 6}, {"Out of memory", 7}, {"Out of string space", 14},
            {"String formula too complex", 16},
        };
        for (const Entry& e : numbers) {
            if (e.message == message) return e.status;
        }
        ADD_FAILURE() << "no error number for \"" << message << "\"";
        return -1;
    }

    // The machine itself, for what no service reports back to the lesson: the last point, the
    // point slots, the world window, the text cursor, the mode in force. Tests read it to check
    // what a service recorded; they write it only where a comment says why.
    platform::Machine& m() { return platform::machine(); }

    host::HeadlessHost host;
};

}  // namespace quelfar::testing
