// The program: the lesson on the host that this machine's display calls for. The same entry for
// every build (POSIX, the page, Windows): each links its own choose_host.
#include "host/choose_host.hpp"
#include "lesson/lesson.hpp"

int main() { quelfar::lesson::start_program(quelfar::host::choose_host()); }
