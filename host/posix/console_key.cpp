#include "host/posix/console_key.hpp"

namespace quelfar::host {

bool ConsoleKey::collect(platform::KeyBuffer& buffer, TerminalKeyReader& reader, int fd, int wake_fd,
                         bool may_sleep) {
    return collect(buffer, [&](platform::PcKey& key) {
        switch (reader.look(fd, wake_fd, may_sleep, key)) {
            case TerminalKeyReader::Look::key: return ConsoleLook::key;
            case TerminalKeyReader::Look::woken: return ConsoleLook::woken;
            case TerminalKeyReader::Look::gone: return ConsoleLook::gone;
            case TerminalKeyReader::Look::nothing: break;
        }
        return ConsoleLook::nothing;
    });
}

}  // namespace quelfar::host
