/*
 * Relays X connections between clients and a real server, and breaks them on request or once a
 * client has used up its bytes. The constructor finds a free display number, opens a listening
 * socket and a wake pipe, and starts a thread. That thread, in pass_on(), keeps the connections in
 * a list of its own, so the list needs no lock; the test reaches it through atomics and a byte
 * written to the pipe. The destructor wakes and joins the thread before it closes the descriptors
 * that the thread polls.
 */
#include "tests/support/x_connection_cutter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace quelfar::testing {
namespace {

std::string x_socket_path(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

// Listens on `path` in the abstract namespace, where X clients on Linux look first: nothing is
// written to the file system. Fails when someone listens there already.
int listen_on(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof address.sun_path) {
        ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    // The first byte of sun_path stays zero, which marks an abstract name, and the length must
    // count the name exactly, since trailing zeros would become part of it. /tmp/.X11-unix/X4300
    // has 20 characters, so 21 bytes of sun_path are counted.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects through the file system, unlike listen_on(). The zeroed address and the copy of one
// byte less than its size keep the path terminated.
int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may take part of the data, so the rest is offered again until none is left. MSG_NOSIGNAL
// turns a peer that has gone into an error return instead of a SIGPIPE that would end the test.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One client's connection and the server's side of it.
struct Link {
    int client_fd{-1};
    int server_fd{-1};
    // Bytes passed on from the client; the limit applies to this direction alone.
    std::size_t client_bytes{0};
};

// The -1 left behind is the mark by which pass_on() skips a closed link and later erases it. It
// also makes a second call harmless.
void close_link(Link& link) {
    if (link.client_fd >= 0) ::close(link.client_fd);
    if (link.server_fd >= 0) ::close(link.server_fd);
    link.client_fd = link.server_fd = -1;
}

}  // namespace

XConnectionCutter::XConnectionCutter(const std::string& server_display,
                                     std::optional<std::size_t> client_bytes_before_cut)
    : limit_(client_bytes_before_cut) {
    // With this return display_ stays empty and no thread is started. Of the text after the colon
    // stoi reads the leading digits, so ":1.0" leads to the socket X1; it throws when there are
    // none.
    if (server_display.size() < 2 || server_display[0] != ':') return;
    server_path_ = x_socket_path(std::stoi(server_display.substr(1)));
    for (int number = 4300; number < 4400 && listen_fd_ < 0; ++number) {
        // A number whose socket someone else has, abstract or in the file system, is taken.
        if (::access(x_socket_path(number).c_str(), F_OK) == 0) continue;
        listen_fd_ = listen_on(x_socket_path(number));
        if (listen_fd_ >= 0) display_ = std::string{":"}.append(std::to_string(number));
    }
    int fds[2];
    if (listen_fd_ < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        // An empty display_ is what started() tests, so the number is withdrawn when there is no
        // pipe to stop a thread with. The destructor closes the listener.
        display_.clear();
        return;
    }
    wake_read_fd_ = fds[0];
    wake_write_fd_ = fds[1];
    // Started last, since the thread reads the paths and descriptors set above.
    thread_ = std::thread([this] { pass_on(); });
}

XConnectionCutter::~XConnectionCutter() {
    if (thread_.joinable()) {
        (void)!::write(wake_write_fd_, "q", 1);
        thread_.join();
    }
    for (const int fd : {listen_fd_, wake_read_fd_, wake_write_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

// The flag is set before the byte is written, so the thread sees it when it wakes. The cuts happen
// in that thread, possibly after this returns; cuts() tells when they are done. The flag is not
// reset, which is why later connections are cut as well.
void XConnectionCutter::cut_all() {
    cutting_all_ = true;
    (void)!::write(wake_write_fd_, "c", 1);
}

void XConnectionCutter::pass_on() {
    std::vector<Link> links;
    std::vector<char> buffer(65536);
    for (;;) {
        // The order fixes the indexes used below: the pipe at 0, the listener at 1, and link i at
        // 2 + 2i for its client and 3 + 2i for its server. Two links make six entries, the second
        // link at 4 and 5.
        std::vector<pollfd> watched{{wake_read_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const Link& link : links) {
            watched.push_back({link.client_fd, POLLIN, 0});
            watched.push_back({link.server_fd, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents != 0) {
            char command = 0;
            // Any byte but q has done its work by waking the poll; cutting_all_ carries the
            // request.
            if (::read(wake_read_fd_, &command, 1) == 1 && command == 'q') break;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            Link link;
            link.client_fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (link.client_fd >= 0) {
                link.server_fd = connect_to(server_path_);
                // A connection that finds no server counts as a cut too.
                if (link.server_fd < 0 || cutting_all_) {
                    close_link(link);
                    ++cuts_;
                } else {
                    links.push_back(link);
                }
            }
        }
        // Only the links that were watched in this poll: one accepted just now waits for the next.
        const std::size_t watched_links = (watched.size() - 2) / 2;
        for (std::size_t i = 0; i < watched_links; ++i) {
            Link& link = links[i];
            if (link.client_fd < 0) continue;
            const short from_client = watched[2 + 2 * i].revents;
            const short from_server = watched[3 + 2 * i].revents;
            bool open = true;
            // Any event counts, not just POLLIN: after a hang-up or an error read returns 0 or
            // less, and the link is closed. The server's data goes first, so the client still gets
            // what is waiting when its own bytes reach the limit in the same round.
            if (from_server != 0) {
                const ssize_t n = ::read(link.server_fd, buffer.data(), buffer.size());
                open = n > 0 && write_all(link.client_fd, buffer.data(), static_cast<std::size_t>(n));
            }
            if (open && from_client != 0) {
                const ssize_t n = ::read(link.client_fd, buffer.data(), buffer.size());
                if (n <= 0) {
                    open = false;
                } else {
                    auto passed = static_cast<std::size_t>(n);
                    // With a limit of 500, 480 bytes already passed and 48 just read, 20 more go
                    // to the server and then the link is cut. Exactly 500 bytes do not cut it; the
                    // next one does.
                    if (limit_ && link.client_bytes + passed > *limit_) {
                        passed = *limit_ - link.client_bytes;
                        open = false;
                        ++cuts_;
                    }
                    link.client_bytes += passed;
                    client_bytes_ += passed;
                    if (!write_all(link.server_fd, buffer.data(), passed) && open) open = false;
                }
            }
            // A link closed just above is no longer open here, so it is not counted twice.
            if (open && cutting_all_) {
                open = false;
                ++cuts_;
            }
            if (!open) close_link(link);
        }
        if (cutting_all_) {
            // Catches links that the loop above did not treat, such as one accepted in this round
            // while the flag was being set.
            for (Link& link : links) {
                if (link.client_fd >= 0) {
                    close_link(link);
                    ++cuts_;
                }
            }
        }
        // Erased after the loops, because removing a link earlier would shift the others away from
        // their entries in watched.
        std::erase_if(links, [](const Link& link) { return link.client_fd < 0; });
    }
    for (Link& link : links) close_link(link);
}

}  // namespace quelfar::testing
