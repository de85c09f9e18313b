// The program on Windows: the lesson on the host that this session's display calls for.
#include "host/choose_host.hpp"
#include "lesson/lesson.hpp"

int main() { quelfar::lesson::start_program(quelfar::host::choose_host()); }
