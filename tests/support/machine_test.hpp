// A fresh machine on the headless host for every test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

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

    platform::Machine& m() { return platform::machine(); }

    host::HeadlessHost host;
};

}  // namespace quelfar::testing
