/*
 * Feeds terminal looks into the one-key rule of the template overload, which remembers when the
 * console has gone.
 */
#include "host/posix/console_key.hpp"

namespace quelfar::host {

bool ConsoleKey::collect(platform::KeyBuffer& buffer, TerminalKeyReader& reader, int fd, int wake_fd, KeyWait wait) {
    // The lambda runs only while the console is there and the buffer is empty; otherwise the
    // reader is left untouched.
    return collect(buffer, wait, [&](platform::PcKey& key) {
        switch (reader.look(fd, wake_fd, wait == KeyWait::until_event, key)) {
            case TerminalKeyReader::Look::key: return ConsoleLook::key;
            case TerminalKeyReader::Look::woken: return ConsoleLook::woken;
            case TerminalKeyReader::Look::gone: return ConsoleLook::gone;
            case TerminalKeyReader::Look::nothing:
                if (wait == KeyWait::emptying && reader.decide_pending(key)) return ConsoleLook::key;
                break;
        }
        return ConsoleLook::nothing;
    });
}

}  // namespace quelfar::host
