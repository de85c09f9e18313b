// The program: the lesson on the host that this machine's display calls for.
#include "host/choose_host.hpp"
#include "host/posix/streams.hpp"
#include "lesson/lesson.hpp"

int main() {
    quelfar::host::reserve_standard_streams();
    quelfar::lesson::start_program(quelfar::host::choose_host());
}
