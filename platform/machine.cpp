#include "platform/machine.hpp"

#include <cassert>

namespace quelfar::platform {

Machine& machine() {
    static Machine the_machine;
    return the_machine;
}

Host& host() {
    assert(machine().host != nullptr && "prepare_platform() installs the host");
    return *machine().host;
}

}  // namespace quelfar::platform
