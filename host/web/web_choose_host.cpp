// The page's build has one host: the page itself.
#include "host/choose_host.hpp"
#include "host/web/web_host.hpp"

namespace quelfar::host {

platform::Host& choose_host() { return web_host(); }

}  // namespace quelfar::host
