#include "host/choose_host.hpp"

#include "host/streams_host.hpp"

namespace quelfar::host {

platform::Host& choose_host() {
    static StreamsHost streams;
    return streams;
}

}  // namespace quelfar::host
