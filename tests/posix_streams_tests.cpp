// The standard streams at start: one that is not open is held by the null device, so that no
// descriptor opened later (the terminal device, a display connection) takes its number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "host/posix/streams.hpp"

namespace quelfar::testing {
namespace {

// Whether `fd` is open on /dev/null.
bool on_null_device(int fd) {
    struct stat stream {};
    struct stat null_device {};
    return ::fstat(fd, &stream) == 0 && ::stat("/dev/null", &null_device) == 0 && S_ISCHR(stream.st_mode) &&
           stream.st_rdev == null_device.st_rdev;
}

TEST(StandardStreams, EachStreamThatIsNotOpenIsHeldByTheNullDeviceAndLaterOpensGoAbove) {
    struct Case {
        const char* name;
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"stdin", {STDIN_FILENO}},
        {"stdout", {STDOUT_FILENO}},
        {"stderr", {STDERR_FILENO}},
        {"stdin and stdout", {STDIN_FILENO, STDOUT_FILENO}},
        {"all three", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // In a child, which may close its own standard streams. Its exit status says what failed.
            for (int fd : c.closed) ::close(fd);
            host::reserve_standard_streams();
            for (int fd : c.closed) {
                if (!on_null_device(fd)) ::_exit(10 + fd);
            }
            const int later = ::open("/dev/zero", O_RDONLY);
            ::_exit(later > STDERR_FILENO ? 0 : 20);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "10 + n: stream n not on the null device; 20: a later open took a standard number";
    }
}

TEST(StandardStreams, StreamsThatAreOpenAreLeftAsTheyAre) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open("/dev/zero", O_RDONLY);
        if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) ::_exit(30);
        struct stat before {};
        ::fstat(STDIN_FILENO, &before);
        host::reserve_standard_streams();
        struct stat after {};
        ::fstat(STDIN_FILENO, &after);
        ::_exit(before.st_rdev == after.st_rdev && !on_null_device(STDIN_FILENO) ? 0 : 31);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quelfar::testing
