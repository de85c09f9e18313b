// The standard streams of the process as a host has them: the console is a terminal (or a
// console handle), a read waits for its byte, a write goes out at once. Every back-end but the
// page's and the tests' derives its host from it and overrides what it does differently. One
// declaration, defined for each system: in host/posix/streams.cpp and in
// host/windows/windows_streams.cpp.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host_interface.hpp"

namespace quelfar::host {

class StandardStreamsHost : public platform::Host {
public:
    bool stdin_is_console() override;
    bool stdout_is_console() override;
    std::optional<std::uint8_t> read_stdin_byte() override;
    void write_stdout_byte(std::uint8_t byte) override;
};

}  // namespace quelfar::host
