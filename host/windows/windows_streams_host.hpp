// The host of a Windows session without a display that can show mode 12 and without a console
// to draw on: only the standard streams. Selecting mode 12 fails, and the error report goes to
// standard output.
#pragma once

#include "host/windows/windows_streams.hpp"

namespace quelfar::host::windows {

class WindowsStreamsHost final : public StandardStreamsHost {
public:
    // With no console to read, the waiting key is taken as given.
    void collect_keys(platform::KeyBuffer& buffer, platform::Host::KeyWait wait) override;
};

}  // namespace quelfar::host::windows
